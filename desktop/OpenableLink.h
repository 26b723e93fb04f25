#pragma once

#include <QString>
#include <QUrl>
#include <optional>

namespace zarvopr::desktop {

// A link the app hands to the desktop's URL handler. Links come only from the
// broker's safe-link fields (or are built from a canonical repository name
// and a number); this is the last check before the browser sees one: https,
// at most 2048 bytes, no user name or password, port 443 or none, and a
// dotted host name that is neither an address nor a local name.
class OpenableLink {
 public:
  static std::optional<OpenableLink> from(const QString& text);
  // https://HOST/OWNER/REPO/pull/N on the GitHub host the broker works with.
  static std::optional<OpenableLink> pullRequest(const QString& host, const QString& repository,
                                                 qint64 number);

  const QUrl& url() const { return url_; }
  // The host, for a short label ("api-git-retry.vercel.app").
  QString host() const { return url_.host(); }

  // Opens it with the desktop's handler; false when nothing could open it.
  bool open() const;

 private:
  explicit OpenableLink(QUrl url) : url_(std::move(url)) {}
  QUrl url_;
};

}  // namespace zarvopr::desktop

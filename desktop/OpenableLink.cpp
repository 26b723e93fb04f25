#include "OpenableLink.h"

#include <QDesktopServices>
#include <QRegularExpression>

#include "wire/RepositoryName.h"

namespace zarvopr::desktop {

std::optional<OpenableLink> OpenableLink::from(const QString& text) {
  if (text.toUtf8().size() > 2048) return std::nullopt;
  QUrl url(text, QUrl::StrictMode);
  if (!url.isValid() || url.scheme() != QLatin1String("https") || !url.userInfo().isEmpty() ||
      (url.port() != -1 && url.port() != 443)) {
    return std::nullopt;
  }
  QString host = url.host(QUrl::FullyEncoded).toLower();
  if (!host.contains('.') || host.startsWith('.') || host.endsWith('.') || host.contains("..")) {
    return std::nullopt;
  }
  // Nothing on this machine or its network by address or local name.
  static const QRegularExpression address(QStringLiteral("^[0-9.]+$|^\\["));
  if (address.match(host).hasMatch() || host.endsWith(QLatin1String(".localhost")) ||
      host.endsWith(QLatin1String(".local"))) {
    return std::nullopt;
  }
  return OpenableLink(std::move(url));
}

std::optional<OpenableLink> OpenableLink::pullRequest(const QString& host,
                                                      const QString& repository, qint64 number) {
  QByteArray name = repository.toUtf8();
  if (number <= 0 || !RepositoryName::isValid(std::string_view(name.constData(), name.size())) ||
      host.contains('/') || host.contains('@') || host.contains(':')) {
    return std::nullopt;
  }
  return from(QStringLiteral("https://%1/%2/pull/%3").arg(host, repository).arg(number));
}

bool OpenableLink::open() const { return QDesktopServices::openUrl(url_); }

}  // namespace zarvopr::desktop

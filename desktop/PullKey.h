#pragma once

#include <QHash>
#include <QString>

namespace zarvopr::desktop {

// A pull request as a person names it; stable across inbox loads, unlike the
// row ids (tickets), which every load replaces.
struct PullKey {
  QString repository;
  qint64 number = 0;

  bool operator==(const PullKey&) const = default;
  bool isValid() const { return !repository.isEmpty() && number > 0; }
  // "octo-org/api #42"
  QString display() const { return QStringLiteral("%1 #%2").arg(repository).arg(number); }
};

inline size_t qHash(const PullKey& key, size_t seed = 0) {
  return qHashMulti(seed, key.repository, key.number);
}

}  // namespace zarvopr::desktop

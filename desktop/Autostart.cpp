#include "Autostart.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>

namespace zarvopr::desktop {

namespace {

constexpr char kEntryName[] = "zarvopr-desktop.desktop";

}  // namespace

Autostart::Autostart(QString configHome) : configHome_(std::move(configHome)) {
  if (configHome_.isEmpty()) {
    configHome_ = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
  }
}

QString Autostart::entryPath() const {
  return QDir(configHome_).filePath(QStringLiteral("autostart/") + QLatin1String(kEntryName));
}

bool Autostart::isEnabled() const { return QFile::exists(entryPath()); }

QString Autostart::execLine(const QString& executable) {
  // Inside double quotes ", `, $ and \ take a backslash; then the string
  // escape of the whole value doubles every backslash; % is doubled for the
  // field codes.
  QString quoted;
  for (QChar c : executable) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted.replace('\\', QStringLiteral("\\\\"));
  quoted.replace('%', QStringLiteral("%%"));
  return '"' + quoted + QStringLiteral("\" --hidden");
}

bool Autostart::enable(const QString& executable, QString* error) {
  if (!QDir().mkpath(QFileInfo(entryPath()).path())) {
    *error = QStringLiteral("cannot create %1").arg(QFileInfo(entryPath()).path());
    return false;
  }
  QSaveFile file(entryPath());
  if (!file.open(QIODevice::WriteOnly)) {
    *error = file.errorString();
    return false;
  }
  QString entry = QStringLiteral(
                      "[Desktop Entry]\n"
                      "Type=Application\n"
                      "Name=ZarvoPR\n"
                      "Comment=Pull requests waiting for you\n"
                      "Icon=zarvopr-desktop\n"
                      "Exec=%1\n"
                      "Terminal=false\n"
                      "X-GNOME-Autostart-enabled=true\n")
                      .arg(execLine(executable));
  file.write(entry.toUtf8());
  if (!file.commit()) {
    *error = file.errorString();
    return false;
  }
  return true;
}

bool Autostart::disable(QString* error) {
  QFile file(entryPath());
  if (!file.exists() || file.remove()) return true;
  *error = file.errorString();
  return false;
}

}  // namespace zarvopr::desktop

#pragma once

#include <QString>

namespace zarvopr::desktop {

// Start at login, the XDG way: a desktop entry in the user's autostart
// folder ($XDG_CONFIG_HOME/autostart, else ~/.config/autostart) that starts
// the app to its tray.
class Autostart {
 public:
  // `configHome` overrides the XDG configuration folder (tests).
  explicit Autostart(QString configHome = {});

  QString entryPath() const;
  bool isEnabled() const;
  // Writes the entry at once or not at all; false with `error` set otherwise.
  bool enable(const QString& executable, QString* error);
  bool disable(QString* error);

  // The Exec value for `executable`, quoted and escaped as the desktop entry
  // specification asks, so that any path starts exactly that program.
  static QString execLine(const QString& executable);

 private:
  QString configHome_;
};

}  // namespace zarvopr::desktop

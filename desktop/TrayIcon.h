#pragma once

#include <QMenu>
#include <QObject>
#include <memory>

class QSystemTrayIcon;

namespace zarvopr::desktop {

// The icon in the desktop's tray (StatusNotifierItem where the desktop has
// it): the number of review requests on the icon and in its tooltip; a click
// shows or hides the window.
class TrayIcon : public QObject {
  Q_OBJECT

 public:
  explicit TrayIcon(QObject* parent = nullptr);

  // Whether the desktop shows tray icons at all.
  bool available() const;
  void setReviewRequests(int count);
  QString toolTip() const;
  QMenu* menu() const { return menu_.get(); }

 signals:
  void toggleWindow();

 private:
  QSystemTrayIcon* icon_;
  // A menu is a widget: no QObject parent can own it.
  std::unique_ptr<QMenu> menu_;
  int count_ = -1;
};

}  // namespace zarvopr::desktop

#include "TrayIcon.h"

#include <QSystemTrayIcon>

#include "DisplayText.h"
#include "StatusIcons.h"

namespace zarvopr::desktop {

TrayIcon::TrayIcon(QObject* parent)
    : QObject(parent), icon_(new QSystemTrayIcon(this)), menu_(std::make_unique<QMenu>()) {
  menu_->setObjectName("trayMenu");
  icon_->setContextMenu(menu_.get());
  connect(icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason why) {
    if (why == QSystemTrayIcon::Trigger || why == QSystemTrayIcon::DoubleClick) emit toggleWindow();
  });
  setReviewRequests(0);
  if (available()) icon_->show();
}

bool TrayIcon::available() const { return QSystemTrayIcon::isSystemTrayAvailable(); }

void TrayIcon::setReviewRequests(int count) {
  if (count == count_) return;
  count_ = count;
  icon_->setIcon(icons::app(count));
  icon_->setToolTip(toolTip());
}

QString TrayIcon::toolTip() const {
  if (count_ <= 0) return tr("ZarvoPR: no review requests");
  return tr("ZarvoPR: %1").arg(text::count(count_, "review request", "review requests"));
}

}  // namespace zarvopr::desktop

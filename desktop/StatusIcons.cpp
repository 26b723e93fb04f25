#include "StatusIcons.h"

#include <QFile>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QSvgRenderer>

// The app icon lives in the model library's resources; a static library's
// resources are registered only when asked for.
static void registerResources() { Q_INIT_RESOURCE(resources); }

namespace zarvopr::desktop::icons {

namespace {

constexpr int kSizes[] = {16, 24, 32, 48};

template <typename Paint>
QIcon drawn(Paint paint) {
  QIcon icon;
  for (int size : kSizes) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(size / 16.0, size / 16.0);
    paint(painter);
    painter.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}

void mark(QPainter& painter, BuildStatus status) {
  QPen pen(Qt::white, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  painter.setPen(pen);
  switch (status) {
    case BuildStatus::success:
      painter.drawPolyline(QPolygonF({{4.5, 8.3}, {7, 10.8}, {11.5, 5.5}}));
      break;
    case BuildStatus::failure:
      painter.drawLine(QPointF(5.2, 5.2), QPointF(10.8, 10.8));
      painter.drawLine(QPointF(10.8, 5.2), QPointF(5.2, 10.8));
      break;
    case BuildStatus::pending:
      painter.setBrush(Qt::white);
      painter.setPen(Qt::NoPen);
      painter.drawEllipse(QPointF(8, 8), 2.2, 2.2);
      break;
    case BuildStatus::unknown:
      painter.drawLine(QPointF(5, 8), QPointF(11, 8));
      break;
  }
}

}  // namespace

QColor colorOf(BuildStatus status) {
  switch (status) {
    case BuildStatus::success:
      return QColor(0x1a, 0x7f, 0x37);
    case BuildStatus::failure:
      return QColor(0xcf, 0x22, 0x2e);
    case BuildStatus::pending:
      return QColor(0xbf, 0x87, 0x00);
    case BuildStatus::unknown:
      break;
  }
  return QColor(0x8c, 0x95, 0x9f);
}

QIcon buildStatus(BuildStatus status) {
  return drawn([status](QPainter& painter) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(colorOf(status));
    painter.drawEllipse(QRectF(1, 1, 14, 14));
    mark(painter, status);
  });
}

QIcon newComments() {
  return drawn([](QPainter& painter) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x09, 0x69, 0xda));
    painter.drawEllipse(QPointF(8, 8), 4, 4);
  });
}

QIcon app(int reviewRequests) {
  static const bool registered = (registerResources(), true);
  (void)registered;
  QSvgRenderer renderer(QStringLiteral(":/zarvopr-desktop.svg"));
  QIcon icon;
  for (int size : {16, 22, 24, 32, 48, 64, 128}) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, QRectF(0, 0, size, size));
    if (reviewRequests > 0) {
      QString count = reviewRequests > 99 ? QStringLiteral("99+") : QString::number(reviewRequests);
      QRectF badge(size * 0.42, size * 0.42, size * 0.58, size * 0.58);
      painter.setPen(Qt::NoPen);
      painter.setBrush(QColor(0xcf, 0x22, 0x2e));
      painter.drawEllipse(badge);
      QFont font = painter.font();
      font.setBold(true);
      font.setPixelSize(std::max(6, static_cast<int>(size * (count.size() > 2 ? 0.22 : 0.34))));
      painter.setFont(font);
      painter.setPen(Qt::white);
      painter.drawText(badge, Qt::AlignCenter, count);
    }
    painter.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}

}  // namespace zarvopr::desktop::icons

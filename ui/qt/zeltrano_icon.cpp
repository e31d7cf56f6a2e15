/*
 * Paints the application's icon in code, once for each of its two sizes, from one set of
 * coordinates, so no image file is needed.
 */
#include "ui/qt/zeltrano_icon.h"

#include <QPainter>
#include <QPixmap>

namespace zeltrano {
namespace {

QPixmap DrawIcon(int size) {
  QPixmap pixmap(size, size);
  // A new pixmap has undefined content, so it is cleared before painting.
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  // All shapes use a 32-unit grid; at size 16 the factor is 0.5 and the 22-unit globe becomes 11
  // pixels wide.
  painter.scale(size / 32.0, size / 32.0);

  // The globe: navy sea, green land, white grid.
  painter.setPen(QPen(QColor(0, 0, 128), 1));
  painter.setBrush(QColor(0, 0, 255));
  painter.drawEllipse(QRectF(2, 8, 22, 22));
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(0, 128, 0));
  painter.drawEllipse(QRectF(6, 13, 8, 6));
  painter.drawEllipse(QRectF(13, 20, 7, 6));
  painter.setPen(QPen(QColor(255, 255, 255), 1));
  // Without this the meridian ellipse would be filled and cover the land.
  painter.setBrush(Qt::NoBrush);
  painter.drawEllipse(QRectF(8, 8, 10, 22));
  painter.drawLine(QPointF(2, 19), QPointF(24, 19));

  // The satellite: a yellow body with grey panels, and its signal.
  painter.setPen(QPen(QColor(128, 128, 128), 1));
  painter.setBrush(QColor(192, 192, 192));
  painter.drawRect(QRectF(19, 2, 4, 3));
  painter.drawRect(QRectF(27, 2, 4, 3));
  painter.setBrush(QColor(255, 255, 0));
  painter.drawRect(QRectF(23, 1, 4, 5));
  painter.setPen(QPen(QColor(255, 0, 0), 1.5));
  // Angles count in sixteenths of a degree, anticlockwise from three o'clock: from 180 over 90
  // degrees is the lower left quarter.
  painter.drawArc(QRectF(17, 5, 8, 8), 180 * 16, 90 * 16);
  return pixmap;
}

}  // namespace

QIcon ZeltranoIcon() {
  QIcon icon;
  icon.addPixmap(DrawIcon(32));
  icon.addPixmap(DrawIcon(16));
  return icon;
}

}  // namespace zeltrano

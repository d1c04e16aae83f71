// SPDX-License-Identifier: MIT
#include "Glyph.h"

#include <QPainter>
#include <QPen>
#include <QTransform>

#include <cmath>

namespace {

// A rounded corner: a quarter circle about `centre`, turning clockwise on the screen from the
// angle `fromDegrees` (Qt's angles: 0 at three o'clock, growing counter-clockwise).
void quarterTurn(QPainterPath &path, QPointF centre, qreal radius, qreal fromDegrees)
{
    path.arcTo(
        QRectF(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius), fromDegrees, -90);
}

QPainterPath book()
{
    QPainterPath path;
    path.setFillRule(Qt::OddEvenFill);
    // The spine, rounded on its outer side.
    path.moveTo(5.2, 1.5);
    path.lineTo(5.2, 20.5);
    path.lineTo(4.7, 20.5);
    quarterTurn(path, { 4.7, 18.3 }, 2.2, 270);
    path.lineTo(2.5, 3.7);
    quarterTurn(path, { 4.7, 3.7 }, 2.2, 180);
    path.closeSubpath();
    // The cover, rounded on its open side.
    path.moveTo(6, 1.5);
    path.lineTo(15, 1.5);
    quarterTurn(path, { 15, 4 }, 2.5, 90);
    path.lineTo(17.5, 13.5);
    quarterTurn(path, { 15, 13.5 }, 2.5, 0);
    path.lineTo(6, 16);
    path.closeSubpath();
    // The edge of the pages under it.
    path.moveTo(6, 16.9);
    path.lineTo(17.5, 16.9);
    path.lineTo(17.5, 18);
    quarterTurn(path, { 15, 18 }, 2.5, 0);
    path.lineTo(6, 20.5);
    path.closeSubpath();
    // The letter A, a hole in the cover, and its counter, filled again.
    path.addPolygon(QPolygonF({ { 7.95, 13 }, { 10.75, 4.6 }, { 12.55, 4.6 }, { 15.35, 13 },
        { 13.65, 13 }, { 12.95, 10.9 }, { 10.35, 10.9 }, { 9.65, 13 } }));
    path.closeSubpath();
    path.addPolygon(QPolygonF({ { 10.82, 9.5 }, { 12.48, 9.5 }, { 11.65, 7 } }));
    path.closeSubpath();
    return path;
}

// Two small chevrons at a right angle, whose ink (a 1.5 line with its round ends) fills the grid
// to its top and bottom and leaves two units clear between them: at 1× two whole rows of pixels,
// so that they read as two marks rather than one hollow diamond.
QPainterPath chevrons()
{
    QPainterPath path;
    path.moveTo(1, 3.25);
    path.lineTo(3.5, 0.75);
    path.lineTo(6, 3.25);
    path.moveTo(1, 6.75);
    path.lineTo(3.5, 9.25);
    path.lineTo(6, 6.75);
    return path;
}

QPainterPath checkMark()
{
    QPainterPath path;
    path.moveTo(1, 5.5);
    path.lineTo(4, 8.5);
    path.lineTo(9, 1.5);
    return path;
}

} // namespace

Glyph::Glyph(QQuickItem *parent)
    : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
    connect(this, &QQuickItem::widthChanged, this, [this] { update(); });
    connect(this, &QQuickItem::heightChanged, this, [this] { update(); });
}

void Glyph::setShape(Shape shape)
{
    if (m_shape == shape)
        return;
    m_shape = shape;
    update();
    emit shapeChanged();
}

void Glyph::setColor(const QColor &color)
{
    if (m_color == color)
        return;
    m_color = color;
    update();
    emit colorChanged();
}

void Glyph::setLineWidth(qreal width)
{
    if (qFuzzyCompare(m_lineWidth, width))
        return;
    m_lineWidth = width;
    update();
    emit lineWidthChanged();
}

qreal Glyph::reach() const
{
    return std::ceil(m_lineWidth / 2);
}

QPainterPath Glyph::drawing(Shape shape)
{
    switch (shape) {
    case Shape::Book:
        return book();
    case Shape::Chevrons:
        return chevrons();
    case Shape::CheckMark:
        return checkMark();
    }
    return {};
}

QSizeF Glyph::gridSize(Shape shape)
{
    switch (shape) {
    case Shape::Book:
        return { 20, 22 };
    case Shape::Chevrons:
        return { 7, 10 };
    case Shape::CheckMark:
        return { 10, 10 };
    }
    return {};
}

void Glyph::paint(QPainter *painter)
{
    // The drawing fills the item, less its reach on every side.
    const qreal margin = reach();
    const QRectF area = QRectF(0, 0, width(), height()).adjusted(margin, margin, -margin, -margin);
    const QSizeF grid = gridSize(m_shape);
    if (area.isEmpty() || grid.isEmpty())
        return;
    const QTransform toItem
        = QTransform::fromTranslate(area.x(), area.y())
              .scale(area.width() / grid.width(), area.height() / grid.height());
    const QPainterPath path = toItem.map(drawing(m_shape));

    painter->setRenderHint(QPainter::Antialiasing, antialiasing());
    if (m_lineWidth > 0) {
        painter->strokePath(
            path, QPen(m_color, m_lineWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    } else {
        painter->fillPath(path, m_color);
    }
}

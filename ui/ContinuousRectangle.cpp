// SPDX-License-Identifier: MIT
#include "ContinuousRectangle.h"

#include <QPainter>
#include <QPen>

#include <algorithm>
#include <array>

namespace {

// One corner, as it is commonly measured from the system's own: how far the curve reaches along
// each edge, and its steps from there to the next edge, each point given as {back along the edge
// the curve leaves, along the edge it goes on to}, in radii from the corner. A curve is two
// control points and its end, a straight piece its end alone.
constexpr qreal cornerReach = 1.52866483;

struct CornerPoint
{
    qreal back;
    qreal on;
};

struct CornerStep
{
    bool curve;
    std::array<CornerPoint, 3> points; // a straight piece uses the first only
};

constexpr std::array<CornerStep, 5> cornerSteps { {
    { true, { { { 1.08849323, 0 }, { 0.86840689, 0 }, { 0.66993427, 0.065496 } } } },
    { false, { { { 0.63149399, 0.074911 }, {}, {} } } },
    { true,
        { { { 0.37282392, 0.16905899 }, { 0.16905899, 0.37282392 }, { 0.074911, 0.63149399 } } } },
    { false, { { { 0.065496, 0.66993427 }, {}, {} } } },
    { true, { { { 0, 0.86840689 }, { 0, 1.08849323 }, { 0, cornerReach } } } },
} };

// A corner of the box: its point, the way back along the edge that reaches it, and the way on.
struct Corner
{
    QPointF at;
    QPointF back;
    QPointF on;
};

} // namespace

void ContinuousBorder::setWidth(qreal width)
{
    if (qFuzzyCompare(m_width, width))
        return;
    m_width = width;
    emit widthChanged();
    if (!m_inset)
        emit insetChanged();
}

void ContinuousBorder::setColor(const QColor &color)
{
    if (m_color == color)
        return;
    m_color = color;
    emit colorChanged();
}

void ContinuousBorder::setInset(qreal inset)
{
    if (m_inset == inset)
        return;
    const qreal before = this->inset();
    m_inset = inset;
    if (before != inset)
        emit insetChanged();
}

void ContinuousBorder::resetInset()
{
    if (!m_inset)
        return;
    const qreal before = inset();
    m_inset.reset();
    if (before != inset())
        emit insetChanged();
}

ContinuousRectangle::ContinuousRectangle(QQuickItem *parent)
    : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
    connect(&m_border, &ContinuousBorder::widthChanged, this, [this] { update(); });
    connect(&m_border, &ContinuousBorder::colorChanged, this, [this] { update(); });
    connect(&m_border, &ContinuousBorder::insetChanged, this, [this] { update(); });
    connect(this, &QQuickItem::widthChanged, this, [this] { update(); });
    connect(this, &QQuickItem::heightChanged, this, [this] { update(); });
}

void ContinuousRectangle::setRadius(qreal radius)
{
    if (qFuzzyCompare(m_radius, radius))
        return;
    m_radius = radius;
    update();
    emit radiusChanged();
}

void ContinuousRectangle::setColor(const QColor &color)
{
    if (m_color == color)
        return;
    m_color = color;
    update();
    emit colorChanged();
}

QPainterPath ContinuousRectangle::outline(const QRectF &box, qreal radius)
{
    const qreal r = std::max<qreal>(
        0, std::min(radius, std::min(box.width(), box.height()) / 2 / cornerReach));
    const std::array<Corner, 4> corners { {
        { box.topRight(), { -1, 0 }, { 0, 1 } },
        { box.bottomRight(), { 0, -1 }, { -1, 0 } },
        { box.bottomLeft(), { 1, 0 }, { 0, -1 } },
        { box.topLeft(), { 0, 1 }, { 1, 0 } },
    } };
    const auto at = [r](const Corner &corner, CornerPoint point) {
        return corner.at + r * (point.back * corner.back + point.on * corner.on);
    };

    QPainterPath path;
    path.moveTo(at(corners[3], { 0, cornerReach }));
    for (const Corner &corner : corners) {
        path.lineTo(at(corner, { cornerReach, 0 }));
        for (const CornerStep &step : cornerSteps) {
            if (step.curve) {
                path.cubicTo(at(corner, step.points[0]), at(corner, step.points[1]),
                    at(corner, step.points[2]));
            } else {
                path.lineTo(at(corner, step.points[0]));
            }
        }
    }
    path.closeSubpath();
    return path;
}

void ContinuousRectangle::paint(QPainter *painter)
{
    const QRectF box(0, 0, width(), height());
    if (box.isEmpty())
        return;
    painter->setRenderHint(QPainter::Antialiasing, antialiasing());
    if (m_color.alpha() > 0)
        painter->fillPath(outline(box, m_radius), m_color);
    const qreal stroke = m_border.width();
    if (stroke > 0 && m_border.color().alpha() > 0) {
        const qreal inset = m_border.inset();
        painter->strokePath(outline(box.adjusted(inset, inset, -inset, -inset), m_radius - inset),
            QPen(m_border.color(), stroke, Qt::SolidLine, Qt::FlatCap, Qt::BevelJoin));
    }
}

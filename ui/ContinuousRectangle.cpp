// SPDX-License-Identifier: MIT
#include "ContinuousRectangle.h"

#include <QPainter>
#include <QPen>
#include <QQuickWindow>
#include <QSGImageNode>
#include <QSGTexture>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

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
    : QQuickItem(parent)
{
    setFlag(ItemHasContents);
    connect(&m_border, &ContinuousBorder::widthChanged, this, [this] { repaint(); });
    connect(&m_border, &ContinuousBorder::colorChanged, this, [this] { repaint(); });
    connect(&m_border, &ContinuousBorder::insetChanged, this, [this] { repaint(); });
    connect(this, &QQuickItem::widthChanged, this, [this] { update(); });
    connect(this, &QQuickItem::heightChanged, this, [this] { update(); });
}

void ContinuousRectangle::repaint()
{
    m_pictureChanged = true;
    update();
}

void ContinuousRectangle::setRadius(qreal radius)
{
    if (qFuzzyCompare(m_radius, radius))
        return;
    m_radius = radius;
    repaint();
    emit radiusChanged();
}

void ContinuousRectangle::setColor(const QColor &color)
{
    if (m_color == color)
        return;
    m_color = color;
    repaint();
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

void ContinuousRectangle::paint(QPainter *painter, const QRectF &box) const
{
    if (box.isEmpty())
        return;
    painter->setRenderHint(QPainter::Antialiasing);
    if (m_color.alpha() > 0)
        painter->fillPath(outline(box, m_radius), m_color);
    const qreal stroke = m_border.width();
    if (stroke > 0 && m_border.color().alpha() > 0) {
        const qreal inset = m_border.inset();
        painter->strokePath(outline(box.adjusted(inset, inset, -inset, -inset), m_radius - inset),
            QPen(m_border.color(), stroke, Qt::SolidLine, Qt::FlatCap, Qt::BevelJoin));
    }
}

QImage ContinuousRectangle::picture(QSizeF box, qreal devicePixelRatio) const
{
    QImage image((box * devicePixelRatio).toSize(), QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return image;
    image.setDevicePixelRatio(devicePixelRatio);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    paint(&painter, QRectF(QPointF(0, 0), box));
    return image;
}

namespace {

// The picture's nine pieces and its texture. The pieces stay as they are while the picture does;
// a new size lays them out again.
class SlicedNode : public QSGNode
{
public:
    std::unique_ptr<QSGTexture> texture;
    // The width of the picture's corner pieces, in layout units; the picture is twice that and one
    // unit wide and high, its middle column and row straight.
    qreal corner = 0;
    qreal devicePixelRatio = 0;

    ~SlicedNode() override
    {
        // The pieces go before the texture they show.
        while (QSGNode *piece = firstChild()) {
            removeChildNode(piece);
            delete piece;
        }
    }
};

} // namespace

QSGNode *ContinuousRectangle::updatePaintNode(QSGNode *old, UpdatePaintNodeData *)
{
    auto *node = static_cast<SlicedNode *>(old);
    const QSizeF box(width(), height());
    QQuickWindow *shownIn = window();
    if (box.isEmpty() || !shownIn) {
        delete node;
        return nullptr;
    }
    const qreal ratio = shownIn->effectiveDevicePixelRatio();
    if (!node) {
        node = new SlicedNode;
        m_pictureChanged = true;
    }
    if (node->devicePixelRatio != ratio)
        m_pictureChanged = true;

    // Whole units past every piece of the curve and the stroke, so that the middle column and row
    // are straight; a box too small for that is painted whole.
    const qreal stroke = m_border.width();
    const qreal corner = std::ceil(std::max<qreal>(0, m_radius) * cornerReach
        + std::max<qreal>(m_border.inset(), 0) + stroke + 1);
    const bool sliced = box.width() > 2 * corner + 1 && box.height() > 2 * corner + 1;
    const qreal pictureSide = 2 * corner + 1;
    const QSizeF pictureBox = sliced ? QSizeF(pictureSide, pictureSide) : box;
    if (!sliced || node->corner != corner)
        m_pictureChanged = true;

    if (m_pictureChanged) {
        // The pieces show the new picture; the old one goes once nothing shows it.
        const int pieces = sliced ? 9 : 1;
        if (node->childCount() != pieces) {
            while (QSGNode *piece = node->firstChild()) {
                node->removeChildNode(piece);
                delete piece;
            }
            for (int i = 0; i < pieces; ++i) {
                QSGImageNode *piece = shownIn->createImageNode();
                piece->setFiltering(QSGTexture::Nearest);
                node->appendChildNode(piece);
            }
        }
        std::unique_ptr<QSGTexture> texture(
            shownIn->createTextureFromImage(picture(pictureBox, ratio)));
        for (QSGNode *piece = node->firstChild(); piece; piece = piece->nextSibling())
            static_cast<QSGImageNode *>(piece)->setTexture(texture.get());
        node->texture = std::move(texture);
        node->corner = sliced ? corner : 0;
        node->devicePixelRatio = ratio;
        m_pictureChanged = false;
    }

    // Lays the pieces out: in layout units over the box, in pixels of the picture.
    if (!sliced) {
        auto *whole = static_cast<QSGImageNode *>(node->firstChild());
        whole->setRect(QRectF(QPointF(0, 0), box));
        whole->setSourceRect(QRectF(QPointF(0, 0), pictureBox * ratio));
        return node;
    }
    const std::array<qreal, 4> across { 0, corner, box.width() - corner, box.width() };
    const std::array<qreal, 4> down { 0, corner, box.height() - corner, box.height() };
    const std::array<qreal, 4> sourceAcross { 0, corner, corner + 1, pictureSide };
    QSGNode *piece = node->firstChild();
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 3; ++column) {
            auto *image = static_cast<QSGImageNode *>(piece);
            image->setRect(QRectF(
                QPointF(across[column], down[row]), QPointF(across[column + 1], down[row + 1])));
            image->setSourceRect(QRectF(QPointF(sourceAcross[column], sourceAcross[row]) * ratio,
                QPointF(sourceAcross[column + 1], sourceAcross[row + 1]) * ratio));
            piece = piece->nextSibling();
        }
    }
    return node;
}

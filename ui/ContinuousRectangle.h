// SPDX-License-Identifier: MIT
#pragma once

#include <QColor>
#include <QImage>
#include <QObject>
#include <QPainterPath>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

#include <optional>

// The outline a ContinuousRectangle strokes along its edge: inside it, unless an inset says how
// far in its middle runs.
class ContinuousBorder : public QObject
{
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(qreal width READ width WRITE setWidth NOTIFY widthChanged FINAL)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged FINAL)
    // How far in from the item's edge the middle of the stroke runs: half its width unless set.
    Q_PROPERTY(qreal inset READ inset WRITE setInset RESET resetInset NOTIFY insetChanged FINAL)

public:
    using QObject::QObject;

    [[nodiscard]] qreal width() const { return m_width; }
    void setWidth(qreal width);
    [[nodiscard]] QColor color() const { return m_color; }
    void setColor(const QColor &color);
    [[nodiscard]] qreal inset() const { return m_inset.value_or(m_width / 2); }
    void setInset(qreal inset);
    void resetInset();

signals:
    void widthChanged();
    void colorChanged();
    void insetChanged();

private:
    qreal m_width = 0;
    QColor m_color = Qt::black;
    std::optional<qreal> m_inset;
};

// A rectangle whose corners follow a continuous curve, as the system's cards have, rather than a
// circular arc: the curve leaves each edge 1.53 radii before the corner and bends ever more
// sharply, so that the edge flows into the corner without the visible kink where a circular arc
// meets a straight line. It paints as a Rectangle does: filled with `color`, with its border
// inside its edge (or as far in as the border's inset says), and its children over both. Its edges
// are straight between the corners: it paints, with the painter, antialiased, only a box just
// larger than its four corners, and the scene graph lays that picture out in nine pieces (corners
// as painted, edges and middle stretched), which every scene graph renderer draws alike. A card
// costs a small picture, not one the size of the card.
class ContinuousRectangle : public QQuickItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(qreal radius READ radius WRITE setRadius NOTIFY radiusChanged FINAL)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged FINAL)
    Q_PROPERTY(ContinuousBorder *border READ border CONSTANT FINAL)

public:
    explicit ContinuousRectangle(QQuickItem *parent = nullptr);

    [[nodiscard]] qreal radius() const { return m_radius; }
    void setRadius(qreal radius);
    [[nodiscard]] QColor color() const { return m_color; }
    void setColor(const QColor &color);
    [[nodiscard]] ContinuousBorder *border() { return &m_border; }

    // The outline of the box with corners of the radius, clockwise from the top edge. A radius
    // too large for the box is made as large as fits.
    [[nodiscard]] static QPainterPath outline(const QRectF &box, qreal radius);

    // Paints the rectangle as it is, the size of the box, at the device pixel ratio: what the
    // nine pieces together show.
    [[nodiscard]] QImage picture(QSizeF box, qreal devicePixelRatio) const;

protected:
    QSGNode *updatePaintNode(QSGNode *old, UpdatePaintNodeData *) override;

signals:
    void radiusChanged();
    void colorChanged();

private:
    void repaint();
    void paint(QPainter *painter, const QRectF &box) const;

    qreal m_radius = 0;
    QColor m_color = Qt::white;
    ContinuousBorder m_border;
    // Whether the picture must be painted again (not only laid out again).
    bool m_pictureChanged = true;
};

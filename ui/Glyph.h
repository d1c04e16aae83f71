// SPDX-License-Identifier: MIT
#pragma once

#include <QColor>
#include <QPainterPath>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

// One of the window's small vector drawings, our own, painted in `color` and scaled to fill the
// item: the header's book, a picker's up and down chevrons, the check mark of a list's selected
// case. A drawing made of lines (`lineWidth` above 0) is stroked with round ends, and the item
// reaches past the drawing on every side by `reach`, half the line's width rounded up to a whole
// unit: no end is cut off, and an item placed `reach` before a whole position lies on whole
// pixels, so that its lines fall on the pixels alike wherever it stands.
class Glyph : public QQuickPaintedItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(Shape shape READ shape WRITE setShape NOTIFY shapeChanged FINAL)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged FINAL)
    Q_PROPERTY(qreal lineWidth READ lineWidth WRITE setLineWidth NOTIFY lineWidthChanged FINAL)
    Q_PROPERTY(qreal reach READ reach NOTIFY lineWidthChanged FINAL)

public:
    enum class Shape {
        // A closed book with a letter on its cover, filled, on a 20 × 22 grid.
        Book,
        // A chevron up over a chevron down, two units apart, lines on a 7 × 10 grid.
        Chevrons,
        // A check mark, lines on a 10 × 10 grid.
        CheckMark,
    };
    Q_ENUM(Shape)

    explicit Glyph(QQuickItem *parent = nullptr);

    [[nodiscard]] Shape shape() const { return m_shape; }
    void setShape(Shape shape);
    [[nodiscard]] QColor color() const { return m_color; }
    void setColor(const QColor &color);
    [[nodiscard]] qreal lineWidth() const { return m_lineWidth; }
    void setLineWidth(qreal width);
    [[nodiscard]] qreal reach() const;

    // The drawing on its grid, and the grid's size.
    [[nodiscard]] static QPainterPath drawing(Shape shape);
    [[nodiscard]] static QSizeF gridSize(Shape shape);

    void paint(QPainter *painter) override;

signals:
    void shapeChanged();
    void colorChanged();
    void lineWidthChanged();

private:
    Shape m_shape = Shape::Book;
    QColor m_color = Qt::black;
    qreal m_lineWidth = 0;
};

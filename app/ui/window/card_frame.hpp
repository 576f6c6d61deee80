#pragma once

#include <QColor>
#include <QFrame>

class QLabel;

namespace quorvel {

// A rounded panel drawn behind its children: a fill and a border of a given
// width, both possibly translucent. The cards of the connect workspace, the
// beta box and the workspace tile. GUI thread only.
class CardFrame : public QFrame {
public:
    struct Look {
        QColor fill;
        QColor border;
        qreal borderWidth = 1;
        qreal radius = 12;
        bool operator==(const Look&) const = default;
    };

    explicit CardFrame(Look look, QWidget* parent = nullptr);

    void setLook(const Look& look);
    const Look& look() const { return look_; }

    // The card of a device row in the connect workspace: the quaternary
    // grey fill with a faint border.
    static Look deviceCard();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Look look_;
};

// A small pill with a text, for a state beside a name (a role, a paused
// connection). The text is plain and stays on one line. GUI thread only.
class ChipLabel : public CardFrame {
public:
    explicit ChipLabel(QWidget* parent = nullptr);

    void setText(const QString& text);
    QString text() const;
    // The text's colour; the pill is the same colour, faint.
    void setColour(const QColor& colour);

private:
    QLabel* label_;
};

}  // namespace quorvel

/*
 * Sets the application's style and palette and supplies the colours, fonts and tinted symbols that
 * widgets ask for. colourOf is the one source of role colours: the palette's highlight and link,
 * the style sheet text and the symbol tints all go through it. The font functions return changed
 * copies of the base they are given. Apart from the application's style and palette, the only
 * state is the pixmap cache inside symbolPixmap.
 */
#include "app/ui/window/window_style.hpp"

#include <QApplication>
#include <QPainter>
#include <QPalette>
#include <QStyleFactory>
#include <string>
#include <unordered_map>

#include "app/ui/symbol_icon.hpp"

namespace quorvel {

void applyLightAppearance(QApplication& application) {
    // create returns null when the style is not available; the current style then stays and only
    // the palette changes. setStyle takes ownership of the object.
    if (auto* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) {
        QApplication::setStyle(fusion);
    }
    QPalette palette;
    const QColor window(0xf5, 0xf5, 0xf7);
    const QColor text(0x1d, 0x1d, 0x1f);
    const QColor disabledText(0xa1, 0xa1, 0xa6);
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, Qt::white);
    palette.setColor(QPalette::AlternateBase, QColor(0xf0, 0xf0, 0xf2));
    palette.setColor(QPalette::ToolTipBase, Qt::white);
    palette.setColor(QPalette::ToolTipText, text);
    palette.setColor(QPalette::PlaceholderText, QColor(0x8e, 0x8e, 0x93));
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Button, QColor(0xfb, 0xfb, 0xfd));
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::BrightText, Qt::white);
    palette.setColor(QPalette::Light, Qt::white);
    palette.setColor(QPalette::Midlight, QColor(0xe5, 0xe5, 0xea));
    palette.setColor(QPalette::Mid, QColor(0xc7, 0xc7, 0xcc));
    palette.setColor(QPalette::Dark, QColor(0xa1, 0xa1, 0xa6));
    palette.setColor(QPalette::Shadow, QColor(0x63, 0x63, 0x66));
    palette.setColor(QPalette::Highlight, colourOf(ColourRole::blue));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Link, colourOf(ColourRole::blue));
    // Has to follow the calls above: setColor without a group writes all groups, so it would
    // overwrite a disabled colour set earlier.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        palette.setColor(QPalette::Disabled, role, disabledText);
    }
    application.setPalette(palette);
}

QColor colourOf(ColourRole role) {
    switch (role) {
        case ColourRole::primary:
            return {0x1d, 0x1d, 0x1f};
        case ColourRole::secondary:
            return {0x6e, 0x6e, 0x73};
        case ColourRole::tertiary:
            return {0x8e, 0x8e, 0x93};
        case ColourRole::green:
            return {0x1f, 0x9d, 0x55};
        case ColourRole::orange:
            return {0xe0, 0x7b, 0x00};
        case ColourRole::red:
            return {0xd7, 0x00, 0x15};
        case ColourRole::blue:
            return {0x1e, 0x6f, 0xe8};
    }
    // Reached only by a value outside the enumerators, which gets the primary colour. The switch
    // has no default label, so a compiler can warn when a new role lacks a case.
    return {0x1d, 0x1d, 0x1f};
}

QString colourStyle(ColourRole role) {
    // QColor::name gives the #rrggbb form, so blue becomes "color: #1e6fe8;".
    return QStringLiteral("color: %1;").arg(colourOf(role).name());
}

QFont fontFor(TextStyle style, const QFont& base, bool bold) {
    QFont font(base);
    // A font sized in pixels reports -1 points, and 10 stands in for it. From 10 points a headline
    // is 10.8, a caption 9 and a small caption 8.2; body keeps the base's size untouched.
    const qreal size = base.pointSizeF() > 0 ? base.pointSizeF() : 10.0;
    switch (style) {
        case TextStyle::body:
            break;
        case TextStyle::headline:
            font.setPointSizeF(size * 1.08);
            // Headlines are bold whatever the caller passed.
            bold = true;
            break;
        case TextStyle::caption:
            font.setPointSizeF(size * 0.9);
            break;
        case TextStyle::smallCaption:
            font.setPointSizeF(size * 0.82);
            break;
    }
    // Also clears bold: a bold base comes out at normal weight unless `bold` or the headline style
    // asks for it.
    font.setBold(bold);
    return font;
}

QFont monospacedDigitsFont(const QFont& base) {
    QFont font(base);
    font.setFamily(QStringLiteral("Noto Sans Mono CJK KR"));
    // Steers the font matching to another monospaced face where the named family is not installed.
    font.setStyleHint(QFont::Monospace);
    return font;
}

QPixmap symbolPixmap(std::string_view symbol, ColourRole colour, int size) {
    // Every render asks again for the same few glyphs, and the style decodes
    // its icon files anew each time: each tinted result (or the lack of one)
    // is kept for the process. The presenters name a few dozen symbols, in a
    // few colours and sizes.
    struct Key {
        std::string symbol;
        ColourRole colour;
        int size;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& key) const noexcept {
            // Sizes below 2^20 stay clear of the shifted colour bits, so the same symbol in
            // another size or colour gets another hash. A collision costs only time, as operator==
            // decides.
            return std::hash<std::string>{}(key.symbol) ^
                   (static_cast<std::size_t>(key.colour) << 20) ^
                   static_cast<std::size_t>(key.size);
        }
    };
    // Never destroyed: a pixmap must not outlive the application, which
    // static destruction could not promise.
    static auto& made = *new std::unordered_map<Key, QPixmap, KeyHash>;
    // The key owns a copy of the text, since the view's characters need not outlive this call.
    Key key{std::string(symbol), colour, size};
    if (auto found = made.find(key); found != made.end()) return found->second;
    // Inserts a null pixmap before the icon is looked up. A symbol without an icon leaves it that
    // way, so the next call finds the null entry and does not search again.
    QPixmap& pixmap = made[std::move(key)];
    const QIcon icon = symbolIcon(symbol);
    if (icon.isNull()) return {};
    pixmap = icon.pixmap(size, size);
    // Primary keeps the icon's own colours. A null pixmap is left alone because nothing can be
    // painted on it.
    if (colour != ColourRole::primary && !pixmap.isNull()) {
        // The shape of the icon in the role's colour.
        QPainter painter(&pixmap);
        // SourceIn keeps the transparency already in the pixmap and replaces only the colour, so a
        // half-transparent edge pixel stays half transparent.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        // Filled by the pixmap's own rectangle, not by `size`, because QIcon may return a pixmap
        // smaller than the one asked for.
        painter.fillRect(pixmap.rect(), colourOf(colour));
        painter.end();
    }
    return pixmap;
}

}  // namespace quorvel

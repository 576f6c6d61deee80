/*
 * Each measuring function builds a key from its arguments and asks one shared store for the
 * answer. On a miss the store runs the function's lambda, which measures with a QFontMetrics built
 * from the key's own font. The lambdas read nothing but the key, so whatever can change a result
 * has to be part of it.
 */
#include "app/ui/text_measurements.hpp"

#include <QFontMetrics>
#include <QHashFunctions>
#include <unordered_map>
#include <utility>

namespace quorvel {

namespace {

// More entries than every string the window shows at once, in a few fonts.
constexpr std::size_t kMaximumEntries = 4096;

enum class Measure : int { advance, boundingSize, elided };

// An elided request keeps its elide mode in flags, and an advance passes 0 for width and flags.
// The measure keeps them apart: eliding to width 0 with Qt::ElideLeft, which is also 0, would
// otherwise match the advance of the same text.
struct Key {
    Measure measure;
    QFont font;
    qreal dpi;
    int width;
    int flags;
    QString text;

    bool operator==(const Key&) const = default;
};

struct KeyHash {
    std::size_t operator()(const Key& key) const noexcept {
        std::size_t seed = qHash(key.text);
        seed = qHashMulti(seed, qHash(key.font), static_cast<int>(key.measure), key.width,
                          key.flags, key.dpi);
        return seed;
    }
};

struct Answer {
    QSize size;
    QString text;
};

class Store {
public:
    template <typename Compute>
    const Answer& find(Key key, Compute&& compute) {
        if (auto found = answers_.find(key); found != answers_.end()) return found->second;
        // A miss on 4096 entries empties the map first, so one entry is left after the insert; a
        // hit clears nothing. The returned reference stays good until such a clear, so callers
        // copy what they need at once.
        if (answers_.size() >= kMaximumEntries) answers_.clear();
        // Measured before the insert, because the key is moved into the map on the next line.
        Answer answer = compute(key);
        return answers_.emplace(std::move(key), std::move(answer)).first->second;
    }

private:
    std::unordered_map<Key, Answer, KeyHash> answers_;
};

// Never destroyed: its fonts must not outlive the application, which static
// destruction could not promise.
Store& store() {
    static auto& shared = *new Store;
    return shared;
}

Key keyFor(Measure measure, const QFont& font, int width, int flags, const QString& text) {
    return {measure, font, QFontMetrics(font).fontDpi(), width, flags, text};
}

}  // namespace

int measuredAdvance(const QFont& font, const QString& text) {
    return store()
        .find(keyFor(Measure::advance, font, 0, 0, text),
              [](const Key& key) {
                  return Answer{QSize(QFontMetrics(key.font).horizontalAdvance(key.text), 0), {}};
              })
        .size.width();
}

QSize measuredBoundingSize(const QFont& font, int width, int flags, const QString& text) {
    return store()
        .find(keyFor(Measure::boundingSize, font, width, flags, text),
              [](const Key& key) {
                  return Answer{QFontMetrics(key.font)
                                    .boundingRect(0, 0, key.width, 2000, key.flags, key.text)
                                    .size(),
                                {}};
              })
        .size;
}

QString measuredElidedText(const QFont& font, const QString& text, Qt::TextElideMode mode,
                           int width) {
    return store()
        .find(keyFor(Measure::elided, font, width, static_cast<int>(mode), text),
              [](const Key& key) {
                  return Answer{
                      {},
                      QFontMetrics(key.font).elidedText(
                          key.text, static_cast<Qt::TextElideMode>(key.flags), key.width)};
              })
        .text;
}

}  // namespace quorvel

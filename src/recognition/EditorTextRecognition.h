#pragma once

#include <QImage>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace pegwillow {

// Reads the text in an image (the rendered one, so that what a mark hides stays hidden), one recognised
// text line per output line, ordered top to bottom and, on one visual line, left to right.
namespace EditorTextRecognition {

// In this order; each stands for the engine's language data named in engineLanguages.
inline const QStringList preferredLanguages = {QStringLiteral("zh-Hans"), QStringLiteral("zh-Hant"),
                                               QStringLiteral("en-US")};
inline const QStringList engineLanguages = {QStringLiteral("chi_sim"), QStringLiteral("chi_tra"),
                                            QStringLiteral("eng")};
inline constexpr int minimumSide = 2; // pixels, after rounding the region out
inline constexpr double sameLineFactor = 0.4;
inline constexpr double sameLineFloor = 0.01; // normalised image units
inline constexpr char lineSeparator = '\n';
// Each engine holds about 100 MB (the engine also builds tables for its older classifier, which goes unused);
// two keep the editor's reading of a full HiDPI screenshot under 350 MB.
inline constexpr unsigned maximumEngines = 2;

// One recognised piece of text.
struct Observation {
    // Normalised to 0…1 in both axes, origin bottom-left, y up: y() is the bottom edge, y() + height() the
    // top.
    QRectF box;
    // The best candidate; empty when the engine had none.
    QString text;
};

struct Failure {
    QString message; // user-facing
};
using Result = std::variant<QString, Failure>;
// The observations with text, in reading order.
using Lines = std::variant<std::vector<Observation>, Failure>;

// The text of the image, or of `region` (image pixels, origin top-left) rounded out to whole pixels and
// cropped to the image. A region, or image, under 2 × 2 pixels gives the empty string without running the
// engine. The layout is found first (a region is one block), then its lines are read by several engines at
// once. Blocking and thread-safe (one recognition at a time, callers on other threads wait); runs on the
// editor's queue.
Result recognize(const QImage& image, std::optional<QRectF> region);

// The observations as text: sorted top to bottom by box centre (equal centres: left first), grouped into
// visual lines (within 0.4 × the smaller height, at least 0.01, of the line's first observation), each line
// left to right; one output line per observation with a candidate, joined by a line feed.
QString ordered(std::vector<Observation> observations);
// The same order, as observations; those without a candidate are left out.
std::vector<Observation> inReadingOrder(std::vector<Observation> observations);

// The engine languages to run with, from those installed: the preferred ones in their order, else the first
// installed one; empty when nothing is installed.
QStringList languages(const QStringList& installed);

// Where the language data lies: $TESSDATA_PREFIX, or the Debian folder of Tesseract 5.
QString dataPath();
// The languages with data in `folder`, sorted; orientation detection ("osd") is not a language.
QStringList installedLanguages(const QString& folder);

// The cores the process may run on (its CPU affinity), at least one.
unsigned coresAvailable();
// How many engines read the lines of one image side by side, at most: one per core the process may use, up
// to maximumEngines; each holds its own copy of the language data (about 100 MB for the three languages).
unsigned engineCount();
// The name of the threads that run the reading engines (and of any thread an engine starts).
inline constexpr char engineThreadName[] = "pegwillow-read";

// Frees the loaded engines; the next recognition loads them again. Waits for a running recognition: call it
// on the editor's queue, e.g. when the editor window closes.
void releaseEngine();
// Whether the editor's engines are loaded (a recognition ran since the last release).
bool engineLoaded();

struct Engines;

// Engines of its own, apart from the editor's, for reading in the background: loaded on first use, kept
// until release. One recognition at a time.
class Reader {
public:
    explicit Reader(unsigned count);
    ~Reader();
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // The whole image's text lines, with their boxes.
    Lines read(const QImage& image);
    void release();
    bool loaded() const;

private:
    std::unique_ptr<Engines> engines_;
    unsigned count_;
};

} // namespace EditorTextRecognition

} // namespace pegwillow

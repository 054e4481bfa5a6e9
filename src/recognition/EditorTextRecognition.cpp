#include "recognition/EditorTextRecognition.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QPainter>

#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <future>
#include <malloc.h>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <system_error>
#include <thread>
#include <utility>

namespace pegwillow::EditorTextRecognition {

// Loading the three languages takes about half a second and as long as recognising a full screenshot, so the
// engines stay loaded between recognitions (whole image, then a region, is the usual sequence) until
// releaseEngine. One recognition at a time, which uses all the engines: callers on other threads wait.
struct Engines {
    std::mutex mutex;
    // Finds the blocks and lines; loads no language.
    std::unique_ptr<tesseract::TessBaseAPI> layout;
    // Each used by one thread at a time; null until a recognition needs it.
    std::vector<std::unique_ptr<tesseract::TessBaseAPI>> readers;
    QString folder;
    QString languages;
};

namespace {

const QString debianDataPath = QStringLiteral("/usr/share/tesseract-ocr/5/tessdata");
const QString dataSuffix = QStringLiteral(".traineddata");
// A screen's nominal resolution. Without one the engine estimates it from the text, reports that on every
// run, and with the estimate splits large text into columns more often.
constexpr int assumedResolution = 96;
// Pieces per engine in one recognition: enough that the threads finish at about the same time.
constexpr size_t piecesPerEngine = 3;
// Lines read together where a block has them: on a line of its own the engine more often mistakes the case of
// a word or the script of a Chinese line.
constexpr size_t minimumLinesPerPiece = 4;

// The region rounded out to whole pixels and cropped to the image; a null image when less than 2 × 2 pixels
// remain.
QImage cropped(const QImage& image, const std::optional<QRectF>& region) {
    if (!region)
        return image.width() < minimumSide || image.height() < minimumSide ? QImage() : image;
    const QRectF r = region->normalized();
    if (!std::isfinite(r.left()) || !std::isfinite(r.top()) || !std::isfinite(r.right()) ||
        !std::isfinite(r.bottom()))
        return {};
    // In doubles until clamped, so that no coordinate overflows an int.
    const double left = std::max(0.0, std::floor(r.left()));
    const double top = std::max(0.0, std::floor(r.top()));
    const double right = std::min(double(image.width()), std::ceil(r.right()));
    const double bottom = std::min(double(image.height()), std::ceil(r.bottom()));
    if (right - left < minimumSide || bottom - top < minimumSide)
        return {};
    return image.copy(QRect(int(left), int(top), int(right - left), int(bottom - top)));
}

// Eight-bit grey, transparent parts on white: the engine reads grey anyway, and a quarter of the memory of
// the colour image it would otherwise build.
QImage engineInput(const QImage& image) {
    if (!image.hasAlphaChannel())
        return image.convertToFormat(QImage::Format_Grayscale8);
    QImage flat(image.size(), QImage::Format_RGB32);
    flat.fill(Qt::white);
    QPainter painter(&flat);
    painter.drawImage(0, 0, image);
    painter.end();
    return flat.convertToFormat(QImage::Format_Grayscale8);
}

Engines& engines() {
    // Never destroyed: the engine's own statics may be gone by the time exit would destroy it.
    static auto* shared = new Engines;
    return *shared;
}

// The engine's shared caches are statics made by the first load; the engines must go before they do, so this
// is called after a load.
void releasedAtExit() {
    static const bool registered = std::atexit([] { releaseEngine(); }) == 0;
    Q_UNUSED(registered);
}

// The engine splits each line's network over four OpenMP threads; with an engine per core that only adds
// threads that spin and wait for each other (about a third of the time on a busy machine). Its own
// recommendation for engines side by side is one thread each. OpenMP is Tesseract's dependency, not ours,
// so it is reached at run time; without it there is nothing to limit.
// The limit is an OpenMP setting of the calling thread (a new thread starts with the defaults, which
// OpenMP read from the environment when it was loaded), so every thread that runs an engine sets it for
// itself before the engine's first parallel region.
void oneThreadPerEngine() {
    using SetLevels = void (*)(int);
    static const auto set = reinterpret_cast<SetLevels>(::dlsym(RTLD_DEFAULT, "omp_set_max_active_levels"));
    thread_local bool limited = false;
    if (set && !limited)
        set(0); // no parallel region runs with more than one thread
    limited = true;
}

// The engines make and free images of several megabytes for each piece they read. glibc serves such sizes
// from the heap once the first of them was freed (its threshold adapts), where they stay resident, and a
// recognition's peak then stacks onto the loaded engines' memory. With a fixed threshold they are mapped
// and go back to the system when freed. A process-wide setting, made before the first engine loads.
constexpr int mappedFrom = 1 << 20; // bytes

void largeAllocationsMapped() {
    static const bool set = ::mallopt(M_MMAP_THRESHOLD, mappedFrom) == 1;
    Q_UNUSED(set);
}

// The layout engine; made on first use. Called with the mutex held.
tesseract::TessBaseAPI* layoutEngine(Engines& shared) {
    if (!shared.layout) {
        largeAllocationsMapped();
        auto api = std::make_unique<tesseract::TessBaseAPI>();
        api->InitForAnalysePage();
        // Its progress notes ("Detected 12 diacritics") would fill the program's stderr on every run. A
        // process-wide setting: made here, before any reader loads on another thread.
        api->SetVariable("debug_file", "/dev/null");
        shared.layout = std::move(api);
    }
    return shared.layout.get();
}

// The languages in the order the engine tries them on a word: English first, whose model is the smallest and
// reads the Latin lines; a Chinese line it reads plainly wrong, and the next language reads it again.
QStringList readingOrder(QStringList languages) {
    if (languages.removeOne(QStringLiteral("eng")))
        languages.prepend(QStringLiteral("eng"));
    return languages;
}

// A reader loaded with `languages` from `folder`; null when loading fails.
std::unique_ptr<tesseract::TessBaseAPI> loadedReader(const QString& folder, const QString& languages) {
    // Each line is read with one language and again with the next only while the engine does not accept the
    // words. Without the word lists ("matrix") the line reader reads the mixed benchmark's words better, and
    // the engine judges a word by its certainty alone: this bar (-2.5 by default) rejects only what is
    // plainly wrong, so a line is seldom read with all three languages. Chinese has no spaces between its
    // words: as the Chinese data's own setting has it, the spaces found are kept, none are added between
    // characters. Set at load, so that they reach every language's engine.
    const std::vector<std::string> names = {"lstm_use_matrix", "stopper_nondict_certainty_base",
                                            "preserve_interword_spaces"};
    const std::vector<std::string> values = {"0", "-10", "1"};
    auto api = std::make_unique<tesseract::TessBaseAPI>();
    if (api->Init(QFile::encodeName(folder).constData(), languages.toUtf8().constData(),
                  tesseract::OEM_LSTM_ONLY, nullptr, 0, &names, &values, false) != 0)
        return nullptr;
    releasedAtExit();
    return api;
}

// One text line as the layout analysis finds it (image pixels).
struct Line {
    QRect box;
    int shapes = 0;  // that the layout analysis found in it
    int squares = 0; // of them about as wide and high as the line is high
    // Most likely Han, with the lines beside it: many of their characters are such squares.
    bool han = false;
};

// Lines of one block that are read together, in image pixels.
struct Piece {
    QRect bounds;             // the lines with their margins
    std::vector<QRect> lines; // each with its margin, within bounds
    qint64 area = 0;          // of the lines; the larger pieces are read first
    bool han = false;         // of lines that look Han
};

// A Han character is a square about the line's height; Latin letters are narrower or lower, and a dash or a
// rule is wide but flat. Lines where a quarter of the shapes are such squares most likely read as Chinese.
constexpr double squareShare = 0.25;
constexpr double squareSide = 0.7; // of the line's height, at least, both ways
constexpr int fewestShapes = 3;

// The line at `line`, with the shapes the layout analysis found in it counted.
Line counted(const tesseract::PageIterator& line, const QRect& box) {
    tesseract::PageIterator shape(line);
    const int height = box.height();
    int shapes = 0, squares = 0;
    do {
        int left = 0, top = 0, right = 0, bottom = 0;
        if (!shape.BoundingBox(tesseract::RIL_SYMBOL, &left, &top, &right, &bottom))
            continue;
        ++shapes;
        if (right - left >= squareSide * height && bottom - top >= squareSide * height)
            ++squares;
    } while (shape.Next(tesseract::RIL_SYMBOL) && !shape.IsAtBeginningOf(tesseract::RIL_TEXTLINE));
    return {box, shapes, squares};
}

// Which of a block's lines (sorted top down) look Han. Lines side by side, as the layout analysis cuts large
// characters or wide gaps, are judged together and read together: a character cut in two is read whole only
// with both parts in one image.
void judgeScripts(std::vector<Line>& lines) {
    for (size_t first = 0; first < lines.size();) {
        size_t end = first + 1;
        int bottom = lines[first].box.bottom(), shapes = lines[first].shapes, squares = lines[first].squares;
        for (; end < lines.size() && lines[end].box.top() <= bottom; ++end) {
            bottom = std::max(bottom, lines[end].box.bottom());
            shapes += lines[end].shapes;
            squares += lines[end].squares;
        }
        const bool han = shapes >= fewestShapes && squares >= squareShare * shapes;
        for (size_t i = first; i < end; ++i)
            lines[i].han = han;
        first = end;
    }
}

// The text lines of each text block, as the layout analysis finds them (image pixels).
std::vector<std::vector<Line>> textBlocks(tesseract::TessBaseAPI* api, const QImage& grey, bool oneBlock) {
    api->SetPageSegMode(oneBlock ? tesseract::PSM_SINGLE_BLOCK : tesseract::PSM_AUTO);
    api->SetImage(grey.constBits(), grey.width(), grey.height(), 1, int(grey.bytesPerLine()));
    api->SetSourceResolution(assumedResolution);
    std::vector<std::vector<Line>> blocks;
    // Straight strokes the layout analysis took for rules: long ones of CJK characters, the left side of 图.
    std::vector<QRect> rules;
    const std::unique_ptr<tesseract::PageIterator> it(api->AnalyseLayout());
    if (it && !it->Empty(tesseract::RIL_TEXTLINE)) {
        do {
            int left = 0, top = 0, right = 0, bottom = 0;
            if (!it->BoundingBox(tesseract::RIL_TEXTLINE, &left, &top, &right, &bottom) || right <= left ||
                bottom <= top)
                continue;
            const QRect box(QPoint(left, top), QPoint(right - 1, bottom - 1));
            const tesseract::PolyBlockType type = it->BlockType();
            if (PTIsLineType(type))
                rules.push_back(box);
            if (!PTIsTextType(type))
                continue;
            if (blocks.empty() || it->IsAtBeginningOf(tesseract::RIL_BLOCK))
                blocks.emplace_back();
            blocks.back().push_back(counted(*it, box));
        } while (it->Next(tesseract::RIL_TEXTLINE));
    }
    api->Clear();
    std::erase_if(blocks, [](const auto& lines) { return lines.empty(); });
    // A rule within a line's height and touching it is part of its text; a longer one crosses several lines,
    // whose boxes hold its pixels anyway.
    for (auto& lines : blocks)
        for (Line& found : lines) {
            QRect& line = found.box;
            const int h = line.height();
            const QRect near = line.adjusted(-h, -h / 2, h, h / 2);
            for (const QRect& rule : rules)
                if (rule.intersects(near) && rule.top() >= near.top() && rule.bottom() <= near.bottom())
                    line |= rule;
        }
    return blocks;
}

// The blocks cut into pieces of lines in order, those that look Han apart from the others, so that the
// engine, which first tries the language that read its previous words, mostly starts with the right one. Each
// piece of at least `minimumLines` lines where the block has them and otherwise closed once its lines cover
// `area` (a line's cost grows with its area); each line with a margin that keeps clear of the block's
// neighbouring lines (of either kind: the piece's image shows only its own lines).
std::vector<Piece> pieces(const std::vector<std::vector<Line>>& blocks, QSize size, size_t minimumLines,
                          qint64 area) {
    std::vector<Piece> result;
    const QRect whole(QPoint(0, 0), size);
    for (std::vector<Line> lines : blocks) {
        std::stable_sort(lines.begin(), lines.end(),
                         [](const Line& a, const Line& b) { return a.box.top() < b.box.top(); });
        judgeScripts(lines);
        std::vector<QRect> padded;
        for (size_t i = 0; i < lines.size(); ++i) {
            const QRect& line = lines[i].box;
            // White space around the text, as the engine expects; never into the next or previous line of the
            // block.
            const int margin = std::max(4, line.height() / 4);
            int above = margin, below = margin;
            if (i > 0)
                above = std::clamp((line.top() - lines[i - 1].box.bottom()) / 2, 0, margin);
            if (i + 1 < lines.size())
                below = std::clamp((lines[i + 1].box.top() - line.bottom()) / 2, 0, margin);
            padded.push_back(line.adjusted(-margin, -above, margin, below) & whole);
        }
        for (const bool han : {false, true}) {
            size_t left = size_t(std::count_if(lines.begin(), lines.end(),
                                               [han](const Line& line) { return line.han == han; }));
            Piece piece;
            piece.han = han;
            for (size_t i = 0; i < lines.size(); ++i) {
                if (lines[i].han != han)
                    continue;
                piece.lines.push_back(padded[i]);
                piece.bounds |= padded[i];
                piece.area += qint64(lines[i].box.width()) * lines[i].box.height();
                --left;
                if (left == 0 ||
                    (piece.lines.size() >= minimumLines && piece.area >= area && left >= minimumLines)) {
                    result.push_back(std::exchange(piece, {}));
                    piece.han = han;
                }
            }
        }
    }
    return result;
}

// The piece's lines on their own, each where it lies in the piece; the rest of the piece in its most common
// shade, so that neither a neighbouring block's text nor a hard edge is read with them.
QImage pieceImage(const QImage& grey, const Piece& piece) {
    std::array<int, 256> histogram{};
    for (const QRect& line : piece.lines)
        for (int y = line.top(); y <= line.bottom(); ++y) {
            const uchar* row = grey.constScanLine(y);
            for (int x = line.left(); x <= line.right(); ++x)
                ++histogram[row[x]];
        }
    const auto background = uchar(std::max_element(histogram.begin(), histogram.end()) - histogram.begin());
    QImage image(piece.bounds.size(), QImage::Format_Grayscale8);
    image.fill(background);
    for (const QRect& line : piece.lines)
        for (int y = line.top(); y <= line.bottom(); ++y)
            std::memcpy(image.scanLine(y - piece.bounds.top()) + (line.left() - piece.bounds.left()),
                        grey.constScanLine(y) + line.left(), size_t(line.width()));
    return image;
}

// Reads one piece; the text lines' boxes in image pixels (origin top-left) with their text. False when the
// engine fails.
bool read(tesseract::TessBaseAPI* api, const QImage& grey, const Piece& piece,
          std::vector<std::pair<QRect, QString>>& found) {
    const QImage image = pieceImage(grey, piece);
    // Within a block of lines the engine still finds its own lines, and keeps wide-spaced ones whole. A line
    // of its own is read as one: finding lines in one line of Chinese, it breaks it into several.
    api->SetPageSegMode(piece.lines.size() == 1 ? tesseract::PSM_SINGLE_LINE : tesseract::PSM_SINGLE_BLOCK);
    api->SetImage(image.constBits(), image.width(), image.height(), 1, int(image.bytesPerLine()));
    api->SetSourceResolution(assumedResolution);
    struct Cleared {
        tesseract::TessBaseAPI* api;
        ~Cleared() { api->Clear(); } // drops the image and the results, keeps the languages
    } cleared{api};
    if (api->Recognize(nullptr) != 0)
        return false;
    const std::unique_ptr<tesseract::ResultIterator> lines(api->GetIterator());
    if (!lines || lines->Empty(tesseract::RIL_TEXTLINE))
        return true;
    do {
        int left = 0, top = 0, right = 0, bottom = 0;
        if (!lines->BoundingBox(tesseract::RIL_TEXTLINE, &left, &top, &right, &bottom))
            continue;
        const std::unique_ptr<char[]> best(lines->GetUTF8Text(tesseract::RIL_TEXTLINE));
        found.emplace_back(
            QRect(QPoint(left, top), QPoint(right - 1, bottom - 1)).translated(piece.bounds.topLeft()),
            best ? QString::fromUtf8(best.get()).trimmed() : QString());
    } while (lines->Next(tesseract::RIL_TEXTLINE));
    return true;
}

double midY(const QRectF& box) {
    return box.y() + box.height() / 2;
}

} // namespace

QString dataPath() {
    const QString prefix = qEnvironmentVariable("TESSDATA_PREFIX");
    return prefix.isEmpty() ? debianDataPath : prefix;
}

QStringList installedLanguages(const QString& folder) {
    QStringList found;
    for (const QString& name : QDir(folder).entryList({"*" + dataSuffix}, QDir::Files | QDir::Readable)) {
        const QString language = name.chopped(dataSuffix.size());
        if (!language.isEmpty() && language != "osd")
            found.append(language);
    }
    found.sort();
    return found;
}

QStringList languages(const QStringList& installed) {
    QStringList chosen;
    for (const QString& language : engineLanguages)
        if (installed.contains(language))
            chosen.append(language);
    if (chosen.isEmpty() && !installed.isEmpty())
        chosen.append(installed.first());
    return chosen;
}

std::vector<Observation> inReadingOrder(std::vector<Observation> observations) {
    std::stable_sort(observations.begin(), observations.end(),
                     [](const Observation& a, const Observation& b) {
                         const double ay = midY(a.box);
                         const double by = midY(b.box);
                         return ay > by || (ay == by && a.box.x() < b.box.x());
                     });
    // Each observation is compared with the first of the current line, so a slowly drifting row of boxes
    // does not chain into one line.
    std::vector<std::vector<Observation>> lines;
    for (Observation& observation : observations) {
        if (!lines.empty()) {
            const Observation& first = lines.back().front();
            const double distance = std::abs(midY(observation.box) - midY(first.box));
            const double tolerance = std::max(
                sameLineFactor * std::min(observation.box.height(), first.box.height()), sameLineFloor);
            if (distance <= tolerance) {
                lines.back().push_back(std::move(observation));
                continue;
            }
        }
        lines.push_back({std::move(observation)});
    }
    std::vector<Observation> result;
    for (auto& line : lines) {
        std::stable_sort(line.begin(), line.end(),
                         [](const Observation& a, const Observation& b) { return a.box.x() < b.box.x(); });
        for (Observation& observation : line)
            if (!observation.text.isEmpty())
                result.push_back(std::move(observation));
    }
    return result;
}

QString ordered(std::vector<Observation> observations) {
    QStringList result;
    for (const Observation& observation : inReadingOrder(std::move(observations)))
        result.append(observation.text);
    return result.join(lineSeparator);
}

unsigned coresAvailable() {
    // The cores this process may run on (taskset, a container's cpuset), not those the machine has.
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0)
        return unsigned(std::max(1, CPU_COUNT(&set)));
    return std::max(1u, std::thread::hardware_concurrency());
}

unsigned engineCount() {
    // Each engine costs another 100 MB, and more engines than cores only wait for each other.
    return std::clamp(coresAvailable(), 1u, maximumEngines);
}

namespace {

// The recognition itself, on at most `count` engines of `shared`.
Lines recognizeWith(Engines& shared, unsigned count, const QImage& image, std::optional<QRectF> region) {
    const QImage input = cropped(image, region);
    if (input.isNull())
        return std::vector<Observation>();

    const QString folder = dataPath();
    const QStringList chosen = languages(installedLanguages(folder));
    if (chosen.isEmpty())
        return Failure{
            QCoreApplication::translate("EditorTextRecognition",
                                        "Text recognition is unavailable: no language data was found in %1.")
                .arg(folder)};

    const QImage grey = engineInput(input);
    if (grey.isNull())
        return Failure{QCoreApplication::translate("EditorTextRecognition",
                                                   "The image could not be prepared for text recognition.")};
    const Failure loadFailure{
        QCoreApplication::translate("EditorTextRecognition",
                                    "Text recognition could not load its languages (%1).")
            .arg(chosen.join(", "))};
    const Failure readFailure{
        QCoreApplication::translate("EditorTextRecognition", "Text recognition failed.")};

    const std::lock_guard lock(shared.mutex);
    oneThreadPerEngine(); // the layout analysis runs here
    const QString joined = readingOrder(chosen).join('+');
    if (shared.folder != folder || shared.languages != joined) {
        shared.readers.clear();
        shared.folder = folder;
        shared.languages = joined;
    }

    std::vector<Piece> work;
    std::vector<std::vector<std::pair<QRect, QString>>> found;
    std::atomic<size_t> next = 0;
    std::atomic<bool> loadFailed = false;
    std::atomic<bool> readFailed = false;
    std::promise<void> published; // the work is set
    const std::shared_future<void> ready = published.get_future().share();
    // Each thread loads its engine if need be, then reads pieces until none is left.
    const auto worker = [&](size_t index) {
        oneThreadPerEngine();
        std::unique_ptr<tesseract::TessBaseAPI>& reader = shared.readers[index];
        if (!reader) {
            reader = loadedReader(folder, joined);
            // What loading allocated only for a while, returned before the reading starts.
            ::malloc_trim(0);
        }
        if (!reader)
            loadFailed = true;
        ready.wait();
        for (size_t piece; reader && !loadFailed && !readFailed && (piece = next++) < work.size();)
            if (!read(reader.get(), grey, work[piece], found[piece]))
                readFailed = true;
    };
    std::vector<std::jthread> threads;                                     // joined before what they use goes
    shared.readers.resize(std::max<size_t>(shared.readers.size(), count)); // before any thread
    const auto start = [&](size_t wanted) {
        for (size_t index = threads.size(); index < wanted; ++index) {
            try {
                threads.emplace_back([&worker, index] {
                    ::pthread_setname_np(::pthread_self(), engineThreadName);
                    worker(index);
                });
            } catch (const std::system_error&) {
                break; // fewer threads share the work
            }
        }
    };
    struct Publish {
        std::promise<void>& promise;
        ~Publish() { promise.set_value(); } // also when nothing is found: the threads then finish
    };

    {
        const Publish publish{published};
        tesseract::TessBaseAPI* layout = layoutEngine(shared); // first: it sets what all engines share
        // A whole screenshot has many lines: the engines load while its layout is analysed.
        if (!region)
            start(count);
        // A whole screenshot holds windows, columns and scattered labels, so its layout is analysed. A region
        // is what the user marked as one piece of text: read as one block, monospaced lines with wide gaps
        // stay whole instead of being split into columns, some of which the layout analysis drops.
        const auto blocks = textBlocks(layout, grey, region.has_value());
        // What the layout analysis freed, returned before the engines, on threads and heaps of their own,
        // start reading.
        ::malloc_trim(0);
        // Independent lines go to several engines, one thread each. Pieces of several lines keep the engines'
        // fixed cost per call small and still let the threads finish together; the largest go first.
        qint64 area = 0;
        for (const auto& lines : blocks)
            for (const Line& line : lines)
                area += qint64(line.box.width()) * line.box.height();
        std::vector<Piece> cut =
            pieces(blocks, grey.size(), minimumLinesPerPiece, area / (count * piecesPerEngine));
        // The largest first, so that the threads finish together; each kind of line together, so that an
        // engine changes language seldom.
        std::stable_sort(cut.begin(), cut.end(), [](const Piece& a, const Piece& b) {
            return a.han != b.han ? !a.han : a.area > b.area;
        });
        found.resize(cut.size());
        work = std::move(cut); // only once there is room for what is found

        start(std::min<size_t>(count, work.size()));
    }
    if (threads.empty() && !work.empty())
        worker(0); // no thread could be made
    threads.clear();
    // The engines' working memory of this image, freed on threads that are gone now: returned, so that the
    // next recognition does not start from this one's peak.
    ::malloc_trim(0);
    if (loadFailed)
        return loadFailure;
    if (readFailed)
        return readFailure;

    std::vector<Observation> observations;
    const double width = grey.width();
    const double height = grey.height();
    for (const auto& pieceFound : found)
        for (const auto& [box, text] : pieceFound)
            observations.push_back({QRectF(box.left() / width, 1 - (box.bottom() + 1) / height,
                                           box.width() / width, box.height() / height),
                                    text});
    return inReadingOrder(std::move(observations));
}

void releaseAll(Engines& shared) {
    const std::lock_guard lock(shared.mutex);
    shared.readers.clear();
    shared.layout.reset();
    shared.folder.clear();
    shared.languages.clear();
    // The models are many small allocations that the allocator would otherwise keep for the process.
    ::malloc_trim(0);
}

bool loadedIn(Engines& shared) {
    const std::lock_guard lock(shared.mutex);
    return shared.layout != nullptr;
}

} // namespace

Result recognize(const QImage& image, std::optional<QRectF> region) {
    Lines lines = recognizeWith(engines(), engineCount(), image, region);
    if (auto* failure = std::get_if<Failure>(&lines))
        return std::move(*failure);
    QStringList text;
    for (const Observation& observation : std::get<std::vector<Observation>>(lines))
        text.append(observation.text);
    return text.join(lineSeparator);
}

void releaseEngine() {
    releaseAll(engines());
}

bool engineLoaded() {
    return loadedIn(engines());
}

Reader::Reader(unsigned count)
    : engines_(std::make_unique<Engines>())
    , count_(std::max(1u, count)) {}

Reader::~Reader() {
    releaseAll(*engines_);
}

Lines Reader::read(const QImage& image) {
    return recognizeWith(*engines_, count_, image, std::nullopt);
}

void Reader::release() {
    releaseAll(*engines_);
}

bool Reader::loaded() const {
    return loadedIn(*engines_);
}

} // namespace pegwillow::EditorTextRecognition

// Building the editor window: toolbar, parameter bar, canvas with the recognition sidebar, status line.
#include "editor/ImageEditor.h"

#include "editor/EditorCanvas.h"
#include "editor/EditorControls.h"
#include "editor/EditorRecognizedTextView.h"
#include "editor/EditorWindow.h"
#include "platform/Screens.h"

#include <QApplication>
#include <QFile>
#include <QFontMetricsF>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include <cmath>

namespace pegwillow {

namespace {

QString symbolOf(EditorTool tool) {
    switch (tool) {
    case EditorTool::rectangle:
        return QStringLiteral("rectangle");
    case EditorTool::arrow:
        return QStringLiteral("arrow.up.right");
    case EditorTool::mosaic:
        return QStringLiteral("square.grid.3x3.fill");
    case EditorTool::text:
        return QStringLiteral("textformat");
    }
    return {};
}

// The text tool's symbol: a "T" in the system font, 21 medium, black, centred in 22 × 22.
QIcon letterT() {
    QIcon icon;
    for (const double ratio : {1.0, 2.0}) {
        QPixmap pixmap(QSize(22, 22) * ratio);
        pixmap.setDevicePixelRatio(ratio);
        pixmap.fill(Qt::transparent);
        QFont font = QApplication::font();
        font.setPixelSize(21);
        font.setWeight(QFont::Medium);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::TextAntialiasing);
        painter.setFont(font);
        painter.setPen(Qt::black);
        const QFontMetricsF metrics(font);
        const QString letter = QStringLiteral("T");
        painter.drawText(QPointF(11 - metrics.horizontalAdvance(letter) / 2, metrics.ascent()), letter);
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

// At least `minimum` wide, and wide enough for the title in the font the button draws it in: the titles are
// wider here than the fixed sizes were made for.
int fitted(int minimum, const QString& title, int pixelSize) {
    QFont font = QApplication::font();
    font.setPixelSize(pixelSize);
    return std::max(minimum, int(std::ceil(QFontMetricsF(font).horizontalAdvance(title))) + 8);
}

QFrame* separator(QFrame::Shape shape) {
    auto* line = new QFrame;
    line->setFrameShape(shape);
    line->setFrameShadow(QFrame::Plain);
    QPalette palette = line->palette();
    palette.setColor(QPalette::WindowText, QColor(0, 0, 0, 40));
    line->setPalette(palette);
    if (shape == QFrame::VLine)
        line->setFixedSize(1, 32);
    else
        line->setFixedHeight(1);
    return line;
}

QWidget* opaque(double white) {
    auto* widget = new QWidget;
    widget->setAutoFillBackground(true);
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, QColor::fromRgbF(white, white, white));
    widget->setPalette(palette);
    return widget;
}

QLabel* label(const QString& text, double pixelSize) {
    auto* l = new QLabel(text);
    QFont font = l->font();
    font.setPixelSize(int(pixelSize));
    l->setFont(font);
    return l;
}

} // namespace

QPushButton* ImageEditor::button(const QString& title, void (ImageEditor::*action)()) {
    auto* b = new QPushButton(title);
    connect(b, &QPushButton::clicked, this, action);
    s_.controls.emplace_back(b);
    return b;
}

QAbstractButton* ImageEditor::toolbarButton(const QString& title, const QString& symbol,
                                            std::function<void()> action) {
    auto* b = new EditorToolbarButton;
    b->setText(title);
    const QString file = QStringLiteral(":/icons/%1.svg").arg(symbol);
    // The icons are resources of the program; a library alone (its tests) shows titles only.
    if (symbol == QStringLiteral("textformat"))
        b->setIcon(letterT());
    else if (QFile::exists(file))
        b->setIcon(QIcon(file));
    b->setFixedSize(fitted(58, title, 11), 48);
    b->setToolTip(title);
    b->setFocusPolicy(Qt::NoFocus);
    connect(b, &QAbstractButton::clicked, this, std::move(action));
    s_.controls.emplace_back(b);
    return b;
}

QAbstractButton* ImageEditor::colorButton(const QColor& color, const QString& name, int tag, bool selected) {
    auto* b = new EditorColorButton;
    b->swatch = color;
    b->tag = tag;
    b->setCheckable(true);
    b->setChecked(selected);
    b->setFixedSize(30, 30);
    b->setToolTip(name);
    b->setAccessibleName(name);
    b->setFocusPolicy(Qt::NoFocus);
    s_.controls.emplace_back(b);
    return b;
}

QWidget* ImageEditor::buildToolbar() {
    auto* bar = new QWidget;
    bar->setFixedHeight(58);
    auto* row = new QHBoxLayout(bar);
    row->setSpacing(8);
    row->setContentsMargins(12, 5, 12, 5);
    for (const EditorTool tool : allEditorTools) {
        const int tag = int(tool);
        auto* b = toolbarButton(title(tool), symbolOf(tool), [this, tag] { selectTool(tag); });
        static_cast<EditorToolbarButton*>(b)->tag = tag;
        b->setCheckable(true);
        s_.toolButtons.emplace_back(b);
        row->addWidget(b);
    }
    row->addWidget(
        toolbarButton(tr("Extract Text"), QStringLiteral("text.viewfinder"), [this] { extract(); }));
    row->addWidget(separator(QFrame::VLine));
    s_.undoButton = toolbarButton(tr("Undo"), QStringLiteral("arrow.uturn.backward"), [this] { undo(); });
    s_.redoButton = toolbarButton(tr("Redo"), QStringLiteral("arrow.uturn.forward"), [this] { redo(); });
    row->addWidget(s_.undoButton);
    row->addWidget(s_.redoButton);
    row->addStretch(1);
    row->addWidget(button(tr("Cancel"), &ImageEditor::cancel));
    auto* doneButton = new EditorDoneButton;
    doneButton->setText(tr("Done"));
    doneButton->setFixedSize(70, 30);
    doneButton->setFocusPolicy(Qt::NoFocus);
    connect(doneButton, &QAbstractButton::clicked, this, &ImageEditor::done);
    s_.controls.emplace_back(doneButton);
    row->addWidget(doneButton);
    return bar;
}

QWidget* ImageEditor::buildSidebar() {
    QWidget* side = opaque(0.98);
    side->setFixedWidth(280);
    auto* stack = new QVBoxLayout(side);
    stack->setSpacing(10);
    stack->setContentsMargins(12, 12, 12, 12);
    stack->addWidget(label(tr("Extract Text"), 13));
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addWidget(button(tr("Whole Image"), &ImageEditor::whole));
    buttons->addWidget(button(tr("Select Region"), &ImageEditor::region));
    stack->addLayout(buttons);
    s_.recognitionCancel = button(tr("Cancel Recognition"), &ImageEditor::cancelRecognition);
    s_.recognitionCancel->hide();
    stack->addWidget(s_.recognitionCancel);
    s_.resultText = new EditorRecognizedTextView;
    s_.resultText->setMinimumHeight(180);
    stack->addWidget(s_.resultText, 1);
    s_.copyTextButton = button(tr("Copy All Text"), &ImageEditor::copyAll);
    s_.copyTextButton->setEnabled(false);
    stack->addWidget(s_.copyTextButton);
    side->hide();
    return side;
}

void ImageEditor::open(std::shared_ptr<EditorDocument> opened) {
    s_.document = std::move(opened);

    QSizeF visible(1280, 900);
    if (const auto main = Screens::shared().main())
        visible = main->visibleFrame.size();
    const QSize contentSize(int(std::min(visible.width() - 40, 1160.0)),
                            int(std::min(visible.height() - 80, 780.0)));

    s_.window = new EditorWindow;
    s_.window->setWindowTitle(tr("Edit Image"));
    s_.window->setMinimumSize(820, 520);
    s_.window->resize(contentSize);
    s_.window->history = [this](bool redo) { history(redo); };
    s_.window->shouldClose = [this] { return windowShouldClose(); };
    s_.window->setAutoFillBackground(true);
    QPalette palette = s_.window->palette();
    palette.setColor(QPalette::Window, QColor::fromRgbF(0.97, 0.97, 0.97));
    s_.window->setPalette(palette);

    auto* column = new QVBoxLayout(s_.window);
    column->setSpacing(0);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(buildToolbar());
    column->addWidget(separator(QFrame::HLine));

    s_.parameterStack = new QWidget;
    s_.parameterStack->setFixedHeight(44);
    auto* parameters = new QHBoxLayout(s_.parameterStack);
    parameters->setSpacing(12);
    parameters->setContentsMargins(16, 5, 16, 5);
    column->addWidget(s_.parameterStack);
    column->addWidget(separator(QFrame::HLine));

    auto* content = new QWidget;
    content->setMinimumHeight(250);
    auto* row = new QHBoxLayout(content);
    row->setSpacing(0);
    row->setContentsMargins(0, 0, 0, 0);
    s_.canvas = new EditorCanvas(*s_.document);
    s_.canvas->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // The canvas refers to the document; it keeps it until the canvas itself is gone.
    connect(s_.canvas, &QObject::destroyed, [keep = s_.document] {});
    row->addWidget(s_.canvas, 1);
    s_.sidebar = buildSidebar();
    row->addWidget(s_.sidebar);
    column->addWidget(content, 1);

    s_.status = label(tr("Done creates a new image and copies it."), 11);
    s_.status->setFixedHeight(28);
    s_.status->setContentsMargins(16, 0, 16, 0);
    QPalette secondary = s_.status->palette();
    secondary.setColor(QPalette::WindowText, QColor(0, 0, 0, 128));
    s_.status->setPalette(secondary);
    column->addWidget(s_.status);

    s_.canvas->onParameters = [this] { parametersForTool(); };
    s_.canvas->onPreview = [this] { requestPreview(); };
    s_.canvas->onRegion = [this](QRectF box) { recognize(box); };
    s_.canvas->onRegionAbandoned = [this] { regionAbandoned(); };
    s_.canvas->onInput = [this] { inputChanged(); };
    s_.canvas->onMessage = [this](const QString& text) { setStatus(text); };
    s_.window->movementCanvas = s_.canvas;

    s_.document->onChange = [this] { changed(); };
    s_.document->onLimit = [this] { setStatus(tr("Too many annotations. Undo an earlier step.")); };
    // onChange runs inside the step, before the history counts it; the buttons follow the history itself.
    connect(&s_.document->undoManager(), &QUndoStack::indexChanged, this, [this] { updateHistory(); });

    parametersForTool();
    updateHistory();
    observeScreens();
    centre();
    s_.window->show();
    s_.window->raise();
    s_.window->activateWindow();
}

void ImageEditor::parametersForTool() {
    if (!s_.parameterStack || !s_.canvas)
        return;
    auto* bar = static_cast<QHBoxLayout*>(s_.parameterStack->layout());
    while (QLayoutItem* item = bar->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            std::erase_if(s_.controls,
                          [widget](const QPointer<QAbstractButton>& c) { return !c || c == widget; });
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    const EditorTool tool = s_.canvas->tool;
    bar->addWidget(label(tool == EditorTool::mosaic ? tr("Brush Size")
                         : tool == EditorTool::text ? tr("Font Size")
                                                    : tr("Thickness"),
                         13));
    const QString sizes[] = {tr("Small"), tr("Medium"), tr("Large")};
    for (int tag = 0; tag < 3; ++tag) {
        auto* b = new EditorSizeButton;
        b->setText(sizes[tag]);
        b->tag = tag;
        b->dot = tool != EditorTool::text;
        b->setCheckable(true);
        b->setChecked(s_.canvas->size == tag);
        b->setFixedSize(fitted(28, sizes[tag], b->dot ? 10 : 12), 30);
        b->setAccessibleName(sizes[tag]);
        b->setFocusPolicy(Qt::NoFocus);
        b->setEnabled(!(tool == EditorTool::rectangle && s_.canvas->filled) && !s_.finishing);
        connect(b, &QAbstractButton::clicked, this, [this, tag] { changeSizeButton(tag); });
        s_.controls.emplace_back(b);
        bar->addWidget(b);
    }
    if (tool == EditorTool::rectangle) {
        //: A filled rectangle, as opposed to an outline.
        auto* solid = colorButton(QColor(255, 0, 0), tr("Solid"), 0, s_.canvas->filled);
        connect(solid, &QAbstractButton::clicked, this, [this](bool on) { changeFill(on); });
        bar->addWidget(solid);
        bar->addWidget(label(tr("Solid"), 13));
    }
    if (tool == EditorTool::text) {
        const QString names[] = {tr("Black"), tr("White"), tr("Red")};
        for (int tag = 0; tag < 3; ++tag) {
            auto* b = colorButton(textColor(tag), names[tag], tag, s_.canvas->textColor == textColor(tag));
            connect(b, &QAbstractButton::clicked, this, [this, tag] { changeColor(tag); });
            bar->addWidget(b);
        }
    } else if (tool != EditorTool::mosaic) {
        // Shapes are always red: the swatch only says so.
        auto* red = colorButton(textColor(2), tr("Red"), 2, false);
        red->setCheckable(false);
        bar->addWidget(red);
    }
    bar->addStretch(1);
    for (const auto& b : s_.toolButtons) {
        if (!b)
            continue;
        b->setChecked(static_cast<EditorToolbarButton*>(b.data())->tag == int(tool));
        b->update();
    }
}

void ImageEditor::centre() {
    if (!s_.window)
        return;
    QRectF area(0, 0, 1280, 900);
    if (const auto main = Screens::shared().main())
        area = Screens::toQt(main->visibleFrame);
    const QSize frame = s_.window->frameGeometry().size();
    s_.window->move(int(area.center().x() - frame.width() / 2.0),
                    int(area.center().y() - frame.height() / 2.0));
}

void ImageEditor::observeScreens() {
    auto watch = [this](QScreen* screen) {
        s_.screenObserver.push_back(connect(screen, &QScreen::geometryChanged, this,
                                            &ImageEditor::screensChanged, Qt::QueuedConnection));
        s_.screenObserver.push_back(connect(screen, &QScreen::availableGeometryChanged, this,
                                            &ImageEditor::screensChanged, Qt::QueuedConnection));
    };
    for (QScreen* screen : QGuiApplication::screens())
        watch(screen);
    s_.screenObserver.push_back(
        connect(qApp, &QGuiApplication::screenAdded, this, [this, watch](QScreen* screen) {
            watch(screen);
            screensChanged();
        }));
    s_.screenObserver.push_back(connect(qApp, &QGuiApplication::screenRemoved, this,
                                        &ImageEditor::screensChanged, Qt::QueuedConnection));
}

void ImageEditor::screensChanged() {
    if (!s_.window)
        return;
    const QRect frame = s_.window->frameGeometry();
    const QRectF titleStrip = Screens::fromQt(QRectF(frame.x(), frame.y(), frame.width(), 28));
    for (const Screen& screen : Screens::shared().all())
        if (titleStrip.intersects(screen.visibleFrame))
            return;
    centre();
}

} // namespace pegwillow

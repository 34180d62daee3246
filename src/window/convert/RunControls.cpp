#include "RunControls.h"

#include "ConversionRun.h"
#include "engine/base/PathRoutines.h"
#include "engine/base/PrintableText.h"
#include "engine/scan/FolderScanner.h"

#include <QActionGroup>
#include <QFontMetrics>
#include <QMenu>
#include <QScreen>
#include <QShortcut>

#include <algorithm>

RunControls::RunControls(ConversionRun& run, const FolderScanner& scanner, QWidget& window,
                         QWidget& progressBar)
    : QObject(&window), run_(run), menu_(new QMenu(&progressBar)) {
    pause_ = menu_->addAction(QStringLiteral("Pause"), this, [this] { run_.pause(); });
    resume_ = menu_->addAction(QStringLiteral("Resume"), this, [this] { run_.resume(); });
    skip_ = menu_->addMenu(QStringLiteral("Skip File"));
    connect(skip_, &QMenu::aboutToShow, this, &RunControls::fitSkipEntries);
    QMenu* whenDone = menu_->addMenu(QStringLiteral("When Done"));
    auto* choices = new QActionGroup(whenDone);
    for (const auto& [text, action] :
         {std::pair{"Do Nothing", WhenDone::DoNothing}, std::pair{"Suspend", WhenDone::Suspend},
          std::pair{"Power Off", WhenDone::PowerOff}}) {
        QAction* choice = whenDone->addAction(QString::fromLatin1(text), this,
                                              [this, action] { run_.setWhenDone(action); });
        choice->setCheckable(true);
        choice->setActionGroup(choices);
        whenDone_[action] = choice;
    }
    finish_ = menu_->addAction(QStringLiteral("Finish Current Files"), this,
                               [this] { run_.finishCurrent(); });
    stop_ =
        menu_->addAction(QStringLiteral("Stop Converting…"), this, [this] { run_.askToStop(); });

    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), &window);
    escape->setContext(Qt::WindowShortcut);
    connect(escape, &QShortcut::activated, this, [this, &scanner] {
        if (!scanner.isScanning()) run_.askToStop();
    });

    // From the keyboard, wherever the focus is: Tab never reaches the bar, and a press over
    // the list arms the row drag, so no control of the window keeps a menu of its own here.
    for (const QKeySequence& keys :
         {QKeySequence(Qt::SHIFT | Qt::Key_F10), QKeySequence(Qt::Key_Menu)}) {
        auto* shortcut = new QShortcut(keys, &window);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, [this, &progressBar] {
            keyboardMenuNow()->popup(progressBar.mapToGlobal(QPoint(0, progressBar.height())));
        });
    }

    progressBar.setContextMenuPolicy(Qt::CustomContextMenu);
    connect(&progressBar, &QWidget::customContextMenuRequested, this,
            [this, &progressBar](const QPoint& position) {
                if (QMenu* menu = menuNow()) menu->popup(progressBar.mapToGlobal(position));
            });
}

RunControls::~RunControls() = default;

QString RunControls::EntryText(QString name) {
    return name.replace(u'&', QStringLiteral("&&"));  // "&" is no mnemonic
}

void RunControls::fitSkipEntries() {
    // A file's name can be long, and a scaled screen narrow: the entries are cut in their
    // middle to fit beside the menu, where the submenu opens, never over the menu's entries.
    const QScreen* screen = menu_->screen();
    if (!screen || !menu_->isVisible()) return;
    const QRect room = screen->availableGeometry();
    const QRect menu = menu_->geometry();
    const int beside = std::max(room.right() - menu.right(), menu.left() - room.left());
    const QFontMetrics metrics(skip_->font());
    int widest = 0;
    for (QAction* entry : skip_->actions()) {
        entry->setText(EntryText(entry->data().toString()));
        widest = std::max(widest, metrics.horizontalAdvance(entry->data().toString()));
    }
    // What the submenu takes besides the text: its frame, margins and the space for checks.
    const int besidesText = skip_->sizeHint().width() - widest;
    const int textRoom = std::max(metrics.averageCharWidth() * 8, beside - besidesText);
    if (widest <= textRoom) return;
    for (QAction* entry : skip_->actions())
        entry->setText(
            EntryText(metrics.elidedText(entry->data().toString(), Qt::ElideMiddle, textRoom)));
}

QMenu* RunControls::menuNow() {
    if (!run_.converting()) return nullptr;
    update(true);
    return menu_;
}

QMenu* RunControls::keyboardMenuNow() {
    update(run_.converting());
    return menu_;
}

void RunControls::update(bool converting) {
    pause_->setEnabled(converting && !run_.paused());
    resume_->setEnabled(converting && run_.paused());
    skip_->clear();
    run_.forEachConverting([this](int row, const QString& source) {
        // The name as it can be shown: no control characters.
        const QString name = PrintableText(GetFileNamePart(source));
        QAction* entry = skip_->addAction(EntryText(name), this, [this, row] { run_.skip(row); });
        entry->setData(name);
        entry->setToolTip(name);
    });
    skip_->setEnabled(!skip_->isEmpty());
    whenDone_.value(run_.whenDone())->setChecked(true);
    finish_->setEnabled(converting && !run_.finishing());
    stop_->setEnabled(converting);
}

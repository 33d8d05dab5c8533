/*
 * Turns typing in a box, or a click on its check box, into a filter on the feature grid and shows
 * when that filter leaves nothing. Each change calls apply, which hands text and check state to
 * the grid; the grid answers with its filterApplied signal, and showResult sets the label and tint
 * from the row count.
 */
#include "features/feature_search.h"

#include "features/property_grid.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace vyn {

namespace {

constexpr const char* kSearchTip =
    "Shows the features whose name or display name contains this text (case is ignored), "
    "each in its category; a category's own name shows all its features.\n"
    "Searches the features listed here, so invisible features are not searched.\n"
    "Changed only: the values that differ from what the camera had when it was opened.\n"
    "Esc clears the box.";

// The base of the box, tinted towards red: readable with light and dark palettes.
QColor noMatchTint(const QColor& base) {
    const QColor red(220, 40, 40);
    // Three parts base to one part red: a white base gives (765 + 220) / 4 = 246 for red and (765
    // + 40) / 4 = 201 for green and blue.
    auto blend = [](int a, int b) { return (a * 3 + b) / 4; };
    return QColor(blend(base.red(), red.red()), blend(base.green(), red.green()),
                  blend(base.blue(), red.blue()));
}

} // namespace

CFeatureSearch::CFeatureSearch(CPropertyGrid* grid, QWidget* parent) : QWidget(parent) {
    setObjectName("featureSearchBar");
    edit_ = new QLineEdit(this);
    edit_->setObjectName("featureSearch");
    edit_->setPlaceholderText("Search features");
    edit_->setClearButtonEnabled(true);
    edit_->setToolTip(kSearchTip);
    changedOnly_ = new QCheckBox("Changed only", this);
    changedOnly_->setObjectName("featureSearchChangedOnly");
    changedOnly_->setToolTip(kSearchTip);
    noMatch_ = new QLabel("No feature matches", this);
    noMatch_->setObjectName("featureSearchNoMatch");
    noMatch_->setStyleSheet("color: #c62828;");
    noMatch_->hide();

    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(edit_, 1);
    row->addWidget(changedOnly_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->setSpacing(2);
    layout->addLayout(row);
    layout->addWidget(noMatch_);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);

    edit_->installEventFilter(this);
    connect(edit_, &QLineEdit::textChanged, this, [this] { apply(); });
    connect(changedOnly_, &QCheckBox::toggled, this, [this] { apply(); });
    // Comes last because it applies the filter at once, which reads both the box and the check
    // box.
    setGrid(grid);
}

void CFeatureSearch::setGrid(CPropertyGrid* grid) {
    // The guarded pointer is null if the old grid has already been deleted; its connections went
    // with it.
    if (grid_) disconnect(grid_, nullptr, this, nullptr);
    grid_ = grid;
    if (!grid_) return;
    // Connected before the filter is applied, so the answer to that first call is seen too.
    connect(grid_, &CPropertyGrid::filterApplied, this, &CFeatureSearch::showResult);
    apply();
}

bool CFeatureSearch::showsNoMatch() const {
    // Asks for the label's own hidden flag, which does not depend on whether the pane around it is
    // on screen.
    return !noMatch_->isHidden();
}

void CFeatureSearch::apply() {
    if (grid_) grid_->setFilter(edit_->text(), changedOnly_->isChecked());
}

void CFeatureSearch::showResult(int shownRows) {
    const bool none = grid_ && grid_->isFiltering() && shownRows == 0;
    // The tint is mixed from the box's current palette, so a second pass with the same result
    // would redden it further.
    if (none == showsNoMatch()) return;
    noMatch_->setVisible(none);
    if (none) {
        QPalette tinted = edit_->palette();
        tinted.setColor(QPalette::Base, noMatchTint(tinted.color(QPalette::Base)));
        edit_->setPalette(tinted);
    } else {
        edit_->setPalette(QPalette()); // back to the inherited palette
    }
}

bool CFeatureSearch::eventFilter(QObject* watched, QEvent* event) {
    if (watched == edit_ &&
        (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride)) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier &&
            !edit_->text().isEmpty()) {
            // Taken before any window shortcut on Escape sees it.
            event->accept();
            // Accepting the ShortcutOverride makes Qt deliver Escape as an ordinary key press, and
            // the text is cleared on that second event. With an empty box neither is taken, and
            // Escape keeps its usual meaning.
            if (event->type() == QEvent::KeyPress) edit_->clear();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace vyn

/*
 * Shows labelled values in a two-column tree with a description area below, lets the user edit
 * them in place and reports edits through propertyChanged. Property objects hold the state and are
 * owned by the grid's vectors; each tree item carries only a raw pointer to its property, which
 * the delegate reads back to choose editors and paint cells. A user edit runs from the editor
 * through setModelData to commitUserValue, which stores, redraws and then signals. Values set by
 * the program go through setValue, which redraws without that signal. Redrawing also updates tool
 * tips, item flags, the description and, in the changed-only view, which rows the filter shows.
 */
#include "features/property_grid.h"

#include <QApplication>
#include <QComboBox>
#include <QDoubleValidator>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QSpinBox>
#include <QSplitter>
#include <QStyledItemDelegate>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace vyn {

namespace {

// Item data role, on column 0, that holds the address of the row's GridProperty.
constexpr int kPropertyRole = Qt::UserRole + 1;
// Name of the dynamic property that marks an editor as already loaded with its value.
constexpr const char* kEditorFilled = "vynEditorFilled";

// Diagnostics go to the debug output only when asked for, like the library's.
void debugOutput(const char* text) {
    if (std::getenv("TARSEL_DEBUG")) std::fputs(text, stderr);
}

// The integer editor takes any number of the grid's 32-bit width, so that what the user typed
// reaches the write-back, which limits it to the feature's range; a spin box limited to that
// range would already clip the keystrokes (5000 would become 500). The arrows step by the
// feature's increment within its range.
class IntegerEditor : public QSpinBox {
public:
    explicit IntegerEditor(QWidget* parent) : QSpinBox(parent) {
        setObjectName("integerEditor");
        setRange(std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
        setFrame(false);
        setLimits(false, 0, 0, 1);
    }

    void setLimits(bool spin, int minimum, int maximum, int step) {
        // An inverted range turns the arrows off, so stepBy never clamps with a minimum above its
        // maximum. The value in the editor is left alone, even when it lies outside the new
        // limits.
        spin_ = spin && minimum <= maximum;
        min_ = minimum;
        max_ = maximum;
        // stepBy divides by the step, so it must not be zero.
        step_ = std::max(1, step);
        setButtonSymbols(spin_ ? QAbstractSpinBox::UpDownArrows : QAbstractSpinBox::NoButtons);
        update();
    }

    // Moves by whole increments, clamps to the range, then rounds down to a multiple of the step
    // counted from the minimum. With range 16 to 100 and step 8, one step up from 20 gives 28,
    // which becomes 24; one step up from 96 is clamped to 100 and lands on 96 again. A typed 5000
    // stepped down once also ends at 96.
    void stepBy(int steps) override {
        if (!spin_ || steps == 0) return;
        // Computed in 64 bits because the value may be anywhere in the 32-bit range and the sum
        // could overflow an int before it is clamped.
        int64_t next = static_cast<int64_t>(value()) + static_cast<int64_t>(steps) * step_;
        next = std::clamp<int64_t>(next, min_, max_);
        // Onto the feature's grid of steps, as the camera would keep it.
        next = min_ + ((next - min_) / step_) * step_;
        setValue(static_cast<int>(next));
        selectAll();
    }

protected:
    // Decides the arrows by the feature's limits instead of the spin box's own range, which is the
    // full 32 bits. A typed value above the maximum still allows stepping down, and one below the
    // minimum stepping up.
    StepEnabled stepEnabled() const override {
        if (!spin_ || isReadOnly()) return StepNone;
        StepEnabled enabled = StepNone;
        if (value() < max_) enabled |= StepUpEnabled;
        if (value() > min_) enabled |= StepDownEnabled;
        return enabled;
    }

private:
    // The limits below count only while this is true; without it the editor takes typed numbers
    // but does not step.
    bool spin_ = false;
    int min_ = 0;
    int max_ = 0;
    int step_ = 1;
};

// The band behind a group's title: between the view's base and its mid tone, so that it
// reads as a header in light and dark palettes alike.
QColor groupBand(const QPalette& palette) {
    const QColor base = palette.color(QPalette::Base);
    const QColor mid = palette.color(QPalette::Mid);
    // Three parts base to two parts mid: channels of 255 and 160 give (765 + 320) / 5 = 217.
    auto blend = [](int a, int b) { return (a * 3 + b * 2) / 5; };
    return QColor(blend(base.red(), mid.red()), blend(base.green(), mid.green()),
                  blend(base.blue(), mid.blue()));
}

// Editors by property kind. Edits are handed to the grid, which reports them; the delegate
// never writes the model itself.
class PropertyDelegate : public QStyledItemDelegate {
public:
    explicit PropertyDelegate(CPropertyGrid* grid) : QStyledItemDelegate(grid), grid_(grid) {}

    // A null result means the view opens no editor. That covers the name column, disabled
    // properties, groups and buttons; a button reacts to the mouse in editorEvent instead.
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&,
                          const QModelIndex& index) const override {
        GridProperty* property = propertyAt(index);
        if (!property || index.column() != 1 || !property->isEnabled()) return nullptr;
        switch (property->kind()) {
        case GridProperty::Kind::Integer: {
            auto* editor = new IntegerEditor(parent);
            // Limits are copied when the editor opens; setSpin passes later changes on to an
            // editor that is still open.
            editor->setLimits(property->hasSpin(), property->spinMinimum(), property->spinMaximum(),
                              property->spinStep());
            return editor;
        }
        case GridProperty::Kind::Float: {
            auto* edit = new QLineEdit(parent);
            edit->setObjectName("floatEditor");
            auto* validator = new QDoubleValidator(edit);
            // The same locale formats the value in valueText and parses it in setModelData, so the
            // decimal separator is a point whatever the system's language.
            validator->setLocale(QLocale::c());
            edit->setValidator(validator);
            edit->setFrame(false);
            return edit;
        }
        case GridProperty::Kind::String: {
            auto* edit = new QLineEdit(parent);
            edit->setObjectName("stringEditor");
            edit->setFrame(false);
            return edit;
        }
        case GridProperty::Kind::Enumeration: {
            auto* combo = new QComboBox(parent);
            combo->setObjectName("enumerationEditor");
            combo->setEditable(false);
            combo->addItems(property->options());
            return combo;
        }
        default:
            return nullptr;
        }
    }

    void setEditorData(QWidget* editor, const QModelIndex& index) const override {
        GridProperty* property = propertyAt(index);
        if (!property) return;
        // Only when the editor opens: the view hands every later change of the cell (a
        // polled value, a re-read) to the open editor too, which would overwrite what the
        // user is typing.
        if (editor->property(kEditorFilled).toBool()) return;
        // The mark lives on the editor widget, so it goes away with it and the next editor opened
        // for the same cell is filled afresh.
        editor->setProperty(kEditorFilled, true);
        if (auto* spin = qobject_cast<QSpinBox*>(editor)) {
            spin->setValue(property->value().toInt());
        } else if (auto* combo = qobject_cast<QComboBox*>(editor)) {
            // A value that is not among the options gives index -1, an empty selection, which
            // setModelData then declines to commit.
            combo->setCurrentIndex(combo->findText(property->value().toString()));
        } else if (auto* edit = qobject_cast<QLineEdit*>(editor)) {
            edit->setText(property->valueText());
        }
    }

    // Turns the editor's content into a value of the property's kind and passes it to the grid;
    // the model argument stays unused because refreshItem updates the cell. Returning early leaves
    // the property as it was.
    void setModelData(QWidget* editor, QAbstractItemModel*,
                      const QModelIndex& index) const override {
        GridProperty* property = propertyAt(index);
        if (!property) return;
        QVariant value;
        if (auto* spin = qobject_cast<QSpinBox*>(editor)) {
            // Takes in text still being typed, so that value() below reflects it.
            spin->interpretText();
            value = spin->value();
        } else if (auto* combo = qobject_cast<QComboBox*>(editor)) {
            if (combo->currentIndex() < 0) return;
            value = combo->currentText();
        } else if (auto* edit = qobject_cast<QLineEdit*>(editor)) {
            bool ok = true;
            if (property->kind() == GridProperty::Kind::Integer) {
                value = edit->text().toInt(&ok);
            } else if (property->kind() == GridProperty::Kind::Float) {
                value = QLocale::c().toDouble(edit->text(), &ok);
            } else {
                value = edit->text();
            }
            if (!ok) return; // an incomplete number is not an edit
        }
        grid_->commitUserValue(property, value);
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        GridProperty* property = propertyAt(index);
        // The cast relies on each property of kind Button being a CMFCPGButton; adding a plain
        // GridProperty of that kind would break it here and in editorEvent.
        if (property && property->kind() == GridProperty::Kind::Button && index.column() == 1) {
            paintButton(painter, option, static_cast<CMFCPGButton*>(property));
            return;
        }
        QStyleOptionViewItem opt(option);
        // Only the value cell turns bold; the name keeps its normal weight.
        if (property && index.column() == 1 &&
            (property->isModified() || property->isChangedSinceOpen()))
            opt.font.setBold(true);
        QStyledItemDelegate::paint(painter, opt, index);
    }

    // Presses a button on release of the left mouse button inside its cell, so dragging off the
    // cell before letting go cancels the click. Returning true consumes the event; everything else
    // goes to the base class.
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override {
        GridProperty* property = propertyAt(index);
        if (property && property->kind() == GridProperty::Kind::Button && index.column() == 1 &&
            property->isEnabled() && event->type() == QEvent::MouseButtonRelease) {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() == Qt::LeftButton && option.rect.contains(mouse->pos())) {
                static_cast<CMFCPGButton*>(property)->click(*grid_);
                return true;
            }
        }
        return QStyledItemDelegate::editorEvent(event, model, option, index);
    }

private:
    // The pointer is stored on column 0 only, so an index of the value column is first moved to
    // its sibling there. An item without the data gives null, which the callers check for.
    GridProperty* propertyAt(const QModelIndex& index) const {
        return reinterpret_cast<GridProperty*>(
            index.siblingAtColumn(0).data(kPropertyRole).value<quintptr>());
    }

    static void paintButton(QPainter* painter, const QStyleOptionViewItem& option,
                            const CMFCPGButton* button) {
        painter->save();
        const QRect cell = option.rect;
        // The black fill stays visible as a one-pixel border, since the face drawn over it is
        // inset by one pixel on each side.
        painter->fillRect(cell, Qt::black);
        const QRect face = cell.adjusted(1, 1, -1, -1);
        painter->fillRect(face, button->isPressed() ? QColor(150, 150, 150)
                                                    : option.palette.color(QPalette::Button));
        painter->setPen(button->isEnabled()
                            ? option.palette.color(QPalette::ButtonText)
                            : option.palette.color(QPalette::Disabled, QPalette::ButtonText));
        painter->drawText(face, Qt::AlignCenter | Qt::TextSingleLine, "Press ...");
        if (option.state & QStyle::State_HasFocus) {
            QPen pen(option.palette.color(QPalette::ButtonText), 1, Qt::DotLine);
            painter->setPen(pen);
            painter->setBrush(Qt::NoBrush);
            // A one-pixel pen draws the right and bottom edges one pixel beyond the rectangle,
            // hence -3 against 2: the dotted focus frame keeps two pixels of distance on all four
            // sides.
            painter->drawRect(cell.adjusted(2, 2, -3, -3));
        }
        painter->restore();
    }

    CPropertyGrid* grid_;
};

} // namespace

GridProperty::GridProperty(Kind kind, QString label) : kind_(kind), label_(std::move(label)) {}

// False until the property has been added to a grid, as it has no tree item before.
bool GridProperty::isExpanded() const {
    return item_ && item_->isExpanded();
}

// Sets the current and the original value together. The text that isChangedSinceOpen compares with
// is taken separately, when addProperty runs, so a starting value belongs in the property before
// it is added.
void GridProperty::setInitialValue(const QVariant& value) {
    value_ = value;
    original_ = value;
}

// Compares displayed texts, not stored values: a float that moves from 1 to 1.00000000000001 still
// reads "1" at 12 digits and does not count as changed. Setting the old value again clears the
// change.
bool GridProperty::isChangedSinceOpen() const {
    if (kind_ == Kind::Group || kind_ == Kind::Button || !item_) return false;
    return valueText() != openedText_;
}

// One text serves the cell, the line editors and the comparison with the opening value, so a
// change of format here affects all three. Twelve significant digits hide binary rounding:
// 0.30000000000000004 reads 0.3.
QString GridProperty::valueText() const {
    switch (kind_) {
    case Kind::Group:
        return {};
    case Kind::Button:
        return "Press ...";
    case Kind::Float:
        return QLocale::c().toString(value_.toDouble(), 'g', 12);
    case Kind::Integer:
        return QString::number(value_.toInt());
    default:
        return value_.toString();
    }
}

CMFCPGButton::CMFCPGButton(QString label) : GridProperty(Kind::Button, std::move(label)) {
    setInitialValue(0);
}

// Reports the press like an edit, with the pressed state set while listeners run. A second click
// arriving during that time, for instance from a nested event loop, returns false and reports
// nothing. The button is used again after the notification, so a listener must not delete it or
// its grid.
bool CMFCPGButton::click(CPropertyGrid& grid) {
    debugOutput("CMFCPGButton:enter1!\n");
    if (pressed_) return false;
    pressed_ = true;
    grid.refreshItem(this);
    grid.notifyChanged(this);
    pressed_ = false;
    grid.refreshItem(this);
    debugOutput("CMFCPGButton:enter2!\n");
    return true;
}

CPropertyGrid::CPropertyGrid(QWidget* parent) : QWidget(parent) {
    setObjectName("propertyGrid");
    tree_ = new QTreeWidget(this);
    tree_->setObjectName("propertyTree");
    tree_->setColumnCount(2);
    tree_->setHeaderLabels({"Property", "Value"});
    // The header is where the user widens the name column.
    tree_->setHeaderHidden(false);
    tree_->setRootIsDecorated(true);
    tree_->setAlternatingRowColors(false);
    tree_->setUniformRowHeights(true);
    // CurrentChanged lets the value editor open as soon as the user moves to a value cell, without
    // a double click. The name column allows the same triggers, but the delegate creates no editor
    // there.
    tree_->setEditTriggers(QAbstractItemView::CurrentChanged | QAbstractItemView::SelectedClicked |
                           QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    tree_->setItemDelegate(new PropertyDelegate(this));
    QHeaderView* header = tree_->header();
    header->setSectionsMovable(false);
    header->setStretchLastSection(true);
    header->setMinimumSectionSize(kMinimumLabelWidth);
    header->setSectionResizeMode(0, QHeaderView::Interactive);
    tree_->setColumnWidth(0, 150);

    auto* description = new QWidget(this);
    description->setObjectName("descriptionArea");
    descriptionTitle_ = new QLabel(description);
    descriptionTitle_->setObjectName("descriptionTitle");
    QFont bold = descriptionTitle_->font();
    bold.setBold(true);
    descriptionTitle_->setFont(bold);
    descriptionText_ = new QLabel(description);
    descriptionText_->setObjectName("descriptionText");
    descriptionText_->setWordWrap(true);
    descriptionText_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    descriptionText_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* descLayout = new QVBoxLayout(description);
    descLayout->setContentsMargins(4, 2, 4, 2);
    descLayout->addWidget(descriptionTitle_);
    descLayout->addWidget(descriptionText_, 1);
    description->setMinimumHeight(60);

    auto* splitter = new QSplitter(Qt::Vertical, this);
    splitter->addWidget(tree_);
    splitter->addWidget(description);
    // Extra height goes to the tree; the description keeps its size until the user drags the
    // splitter.
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 0);
    splitter->setChildrenCollapsible(false);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(splitter);

    tree_->installEventFilter(this);
    connect(tree_, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem*, QTreeWidgetItem*) { updateDescriptionArea(); });
}

CPropertyGrid::~CPropertyGrid() {
    // The filter walks top_, so it is taken off before the teardown starts. Clearing the tree can
    // still change the current item and refresh the description, which reads properties; they
    // exist until the destructor's body has ended.
    tree_->removeEventFilter(this);
    // The items point at the properties; take the items down first.
    tree_->clear();
}

GridProperty* CPropertyGrid::addGroup(const QString& label, bool enabled) {
    auto group = std::make_unique<GridProperty>(GridProperty::Kind::Group, label);
    // Set before adding, because addProperty already draws the item from this state.
    group->enabled_ = enabled;
    GridProperty* raw = addProperty(nullptr, std::move(group));
    // Spanning and expansion are kept by the view, so they take effect only once the item is in
    // the tree.
    raw->item_->setFirstColumnSpanned(true);
    raw->item_->setExpanded(false);
    applyGroupLook(raw);
    return raw;
}

// Takes ownership, in the group's children or in the top-level list, and returns a raw pointer
// that stays valid as long as the grid keeps the property. A group passed in must itself have been
// added before, since its tree item is used.
GridProperty* CPropertyGrid::addProperty(GridProperty* group,
                                         std::unique_ptr<GridProperty> property) {
    GridProperty* raw = property.get();
    auto* item = new QTreeWidgetItem();
    item->setData(0, kPropertyRole, QVariant::fromValue(reinterpret_cast<quintptr>(raw)));
    raw->item_ = item;
    raw->parent_ = group;
    // The baseline for "changed since open" must be recorded before the first refreshItem;
    // otherwise a property with a starting value would be compared with an empty text and shown as
    // changed.
    raw->openedText_ = raw->valueText();
    if (group) {
        group->item_->addChild(item);
        group->children_.push_back(std::move(property));
    } else {
        tree_->addTopLevelItem(item);
        top_.push_back(std::move(property));
    }
    refreshItem(raw);
    // A row added while a filter is active is hidden or shown at once, along with its group.
    if (isFiltering()) refilter(raw);
    return raw;
}

// Brings the tree item in line with the property; the setters for value, original value, tool tip
// and enabled state end here. Without an item it does nothing, so a property can be prepared
// before it is added.
void CPropertyGrid::refreshItem(GridProperty* property) {
    QTreeWidgetItem* item = property->item_;
    if (!item) return;
    item->setText(0, property->label_);
    item->setText(1, property->valueText());
    QString tip = property->toolTip_.isEmpty() ? property->label_ : property->toolTip_;
    // If the value was 500 on opening and is 800 now, the tip gains a line ending in "it was:
    // 500".
    if (property->isChangedSinceOpen()) {
        const QString& was = property->openedText_;
        tip += QString("\nChanged since the camera was opened; it was: %1")
                   .arg(was.isEmpty() ? QString("(empty)") : was);
    }
    item->setToolTip(0, tip);
    item->setToolTip(1, tip);
    Qt::ItemFlags flags = Qt::ItemIsSelectable;
    // Qt greys every child of a disabled item, so groups stay enabled and only look disabled.
    if (property->enabled_ || property->kind_ == GridProperty::Kind::Group)
        flags |= Qt::ItemIsEnabled;
    // Groups and buttons never get the editable flag, so the edit triggers leave them alone.
    const bool editable = property->enabled_ && property->kind_ != GridProperty::Kind::Group &&
                          property->kind_ != GridProperty::Kind::Button;
    if (editable) flags |= Qt::ItemIsEditable;
    item->setFlags(flags);
    tree_->viewport()->update(tree_->visualItemRect(item));
    if (tree_->currentItem() == item) updateDescriptionArea();
    // A value change can move a row in or out of the changed-only view; text matches never
    // depend on values.
    if (changedOnly_ && property->kind_ != GridProperty::Kind::Group) refilter(property);
}

// For values that come from the program: it stores and redraws but does not emit propertyChanged,
// so a listener may correct a value from within that signal without being called again.
void CPropertyGrid::setValue(GridProperty* property, const QVariant& value) {
    property->value_ = value;
    refreshItem(property);
}

void CPropertyGrid::setOriginalValue(GridProperty* property, const QVariant& value) {
    property->original_ = value;
    refreshItem(property);
}

void CPropertyGrid::setDescription(GridProperty* property, const QString& description) {
    property->description_ = description;
    if (tree_->currentItem() == property->item_) updateDescriptionArea();
}

void CPropertyGrid::setPropertyEnabled(GridProperty* property, bool enabled) {
    // Cleared before the editor is closed, so that a commit arriving while it closes is rejected
    // by commitUserValue.
    property->enabled_ = enabled;
    // An edit of a property that is no longer writable would go nowhere: drop the editor.
    if (!enabled) {
        if (QWidget* editor = openEditor(property))
            emit tree_->itemDelegate()->closeEditor(editor, QAbstractItemDelegate::NoHint);
    }
    refreshItem(property);
}

void CPropertyGrid::setSpin(GridProperty* property, bool enabled, int minimum, int maximum,
                            int step) {
    property->spin_ = enabled;
    property->spinMin_ = minimum;
    property->spinMax_ = maximum;
    // Zero and negative steps become 1.
    property->spinStep_ = step > 0 ? step : 1;
    // An editor of another kind, or none, makes the cast null and only the stored limits change.
    // An open integer editor gets the new limits but keeps what the user has typed.
    if (auto* editor = dynamic_cast<IntegerEditor*>(openEditor(property)))
        editor->setLimits(enabled, minimum, maximum, property->spinStep_);
}

void CPropertyGrid::setToolTip(GridProperty* property, const QString& toolTip) {
    property->toolTip_ = toolTip;
    refreshItem(property);
}

// Null when no editor is open on the value cell.
QWidget* CPropertyGrid::openEditor(const GridProperty* property) const {
    if (!property || !property->item_) return nullptr;
    // The view keeps the delegate's open editor as the cell's index widget.
    return tree_->itemWidget(property->item_, 1);
}

// Font and band colour are stored in the item as fixed values and do not follow the view by
// themselves; eventFilter calls this again when font, palette or style change.
void CPropertyGrid::applyGroupLook(GridProperty* group) {
    QTreeWidgetItem* item = group->item_;
    if (!item) return;
    QFont bold = tree_->font();
    bold.setBold(true);
    item->setData(0, Qt::FontRole, bold);
    item->setData(0, Qt::BackgroundRole, QBrush(groupBand(tree_->palette())));
}

bool CPropertyGrid::eventFilter(QObject* watched, QEvent* event) {
    // The group bands follow the tree's font (the pane sets its own) and palette.
    const QEvent::Type type = event->type();
    if (watched == tree_ && (type == QEvent::PaletteChange || type == QEvent::FontChange ||
                             type == QEvent::StyleChange)) {
        for (const auto& group : top_)
            if (group->kind_ == GridProperty::Kind::Group) applyGroupLook(group.get());
    }
    return QWidget::eventFilter(watched, event);
}

void CPropertyGrid::setExpanded(GridProperty* property, bool expanded) {
    if (property->item_) property->item_->setExpanded(expanded);
}

// The way in for edits made in an editor. Edits of disabled properties and groups, and enumeration
// texts outside the options, are dropped. An equal value is dropped too: committing 500 over 500
// emits nothing and so causes no write.
void CPropertyGrid::commitUserValue(GridProperty* property, const QVariant& value) {
    if (!property->enabled_ || property->kind_ == GridProperty::Kind::Group) return;
    if (property->kind_ == GridProperty::Kind::Enumeration &&
        !property->options_.contains(value.toString()))
        return;
    if (value == property->value_) return;
    property->value_ = value;
    refreshItem(property);
    // Emitted last, when value and cell are already up to date, so listeners read the new value
    // from the property.
    emit propertyChanged(property);
}

// Exact, case-sensitive match over top-level rows and their direct children. With duplicate labels
// the first in display order wins, and a group comes before its own children.
GridProperty* CPropertyGrid::findByLabel(const QString& label) const {
    for (const auto& group : top_) {
        if (group->label_ == label) return group.get();
        for (const auto& child : group->children_)
            if (child->label_ == label) return child.get();
    }
    return nullptr;
}

GridProperty* CPropertyGrid::propertyOf(const QTreeWidgetItem* item) const {
    if (!item) return nullptr;
    return reinterpret_cast<GridProperty*>(item->data(0, kPropertyRole).value<quintptr>());
}

GridProperty* CPropertyGrid::currentProperty() const {
    return propertyOf(tree_->currentItem());
}

void CPropertyGrid::setCurrentProperty(GridProperty* property) {
    // The group is opened first, since a row inside a collapsed one would not be visible.
    if (property && property->parent_) property->parent_->item_->setExpanded(true);
    tree_->setCurrentItem(property ? property->item_ : nullptr, 0);
    // Needed when the property is already current: the tree then sends no currentItemChanged.
    updateDescriptionArea();
}

// Measures only the labels inside groups; top-level labels do not count. The limit must be at
// least 120, as std::clamp requires ordered bounds.
void CPropertyGrid::fitLabelColumn(int limit) {
    const QFontMetrics metrics(tree_->font());
    int widest = 0;
    for (const auto& group : top_)
        for (const auto& child : group->children_)
            widest = std::max(widest, metrics.horizontalAdvance(child->label_));
    // Two indentation levels plus 12 pixels of room: a widest label of 100 with an indentation of
    // 20 gives 152, while one of 50 gives 102, which is raised to 120.
    const int width = widest + 2 * tree_->indentation() + 12;
    tree_->setColumnWidth(0, std::clamp(width, 120, limit));
}

namespace {

// Matches the label shown or the property's name, ignoring case, so a row can match by a text that
// its label does not contain.
bool holdsText(const GridProperty& property, const QString& text) {
    return property.label().contains(text, Qt::CaseInsensitive) ||
           property.name().contains(text, Qt::CaseInsensitive);
}

} // namespace

void CPropertyGrid::setFilter(const QString& text, bool changedOnly) {
    // Read before the new filter is stored, since both the saving and the restoring of the
    // expansion depend on the change from one state to the other.
    const bool wasFiltering = isFiltering();
    const QString trimmed = text.trimmed();
    // The user's expansion is what the empty filter brings back.
    if (!wasFiltering && (!trimmed.isEmpty() || changedOnly)) {
        // Saved only on the way from no filter to a filter. Typing on from "ga" to "gain" must not
        // save again, because by then the groups are open on account of the filter.
        for (const auto& top : top_)
            top->expandedBeforeFilter_ = top->item_->isExpanded();
    }
    filterText_ = trimmed;
    changedOnly_ = changedOnly;
    // Hiding rows only marks the view's layout as due; nothing is laid out per row.
    tree_->setUpdatesEnabled(false);
    for (const auto& top : top_)
        applyFilter(top.get(), true);
    if (wasFiltering && !isFiltering()) {
        for (const auto& top : top_)
            top->item_->setExpanded(top->expandedBeforeFilter_);
        // Rows that come back can push the current one out of view.
        if (QTreeWidgetItem* current = tree_->currentItem()) tree_->scrollToItem(current);
    }
    tree_->setUpdatesEnabled(true);
    // Sent on every call, even when the count is the same; refilter signals only a different
    // count.
    emit filterApplied(shownRowCount());
}

// Counts the rows the filter lets through, groups included, whether or not their group is
// expanded. A shown group with five children, two of them filtered out, counts as 1 + 3 = 4.
int CPropertyGrid::shownRowCount() const {
    int shown = 0;
    for (const auto& top : top_) {
        if (top->filteredOut_) continue;
        ++shown;
        for (const auto& child : top->children_)
            shown += child->filteredOut_ ? 0 : 1;
    }
    return shown;
}

// Both conditions must hold. A matching group title stands in for the text match of its children,
// but not for the changed test.
bool CPropertyGrid::passesFilter(const GridProperty& property, bool groupMatched) const {
    if (changedOnly_ && !property.isChangedSinceOpen()) return false;
    return groupMatched || filterText_.isEmpty() || holdsText(property, filterText_);
}

void CPropertyGrid::setShownByFilter(GridProperty* property, bool shown) {
    // Rows whose state stays the same are not touched in the tree, which keeps a filter change
    // cheap. The flag and the item's hidden state are changed together, because shownRowCount
    // reads only the flag.
    if (property->filteredOut_ == !shown) return;
    property->filteredOut_ = !shown;
    property->item_->setHidden(!shown);
}

// Applies the filter to one top-level row and its children. With no filter active everything is
// shown again and the expansion is left to the caller. With expand set, a group that has a
// matching child is opened; otherwise it stays as the user left it.
void CPropertyGrid::applyFilter(GridProperty* top, bool expand) {
    if (!isFiltering()) {
        setShownByFilter(top, true);
        for (const auto& child : top->children_)
            setShownByFilter(child.get(), true);
        return;
    }
    // A top-level row outside any group is judged by itself.
    if (top->kind_ != GridProperty::Kind::Group) {
        setShownByFilter(top, passesFilter(*top, false));
        return;
    }
    const bool groupMatched = !filterText_.isEmpty() && holdsText(*top, filterText_);
    bool anyChild = false;
    for (const auto& child : top->children_) {
        const bool shown = passesFilter(*child, groupMatched);
        setShownByFilter(child.get(), shown);
        anyChild = anyChild || shown;
    }
    // A group named by the text is shown even when it holds nothing; in the changed-only
    // view a group shows only for what changed in it.
    const bool showGroup = anyChild || (groupMatched && !changedOnly_);
    setShownByFilter(top, showGroup);
    if (anyChild && expand) top->item_->setExpanded(true);
}

// Re-evaluates the whole group around one property, as a single row can make the group appear or
// disappear.
void CPropertyGrid::refilter(GridProperty* property) {
    GridProperty* top = property;
    while (top->parent_)
        top = top->parent_;
    const int before = shownRowCount();
    // A group the user collapsed stays so; one that appears opens to show why.
    applyFilter(top, top->filteredOut_);
    const int after = shownRowCount();
    if (after != before) emit filterApplied(after);
}

QString CPropertyGrid::descriptionTitle() const {
    return descriptionTitle_->text();
}
QString CPropertyGrid::descriptionText() const {
    return descriptionText_->text();
}

// Both labels are emptied when no row is current.
void CPropertyGrid::updateDescriptionArea() {
    const GridProperty* property = currentProperty();
    descriptionTitle_->setText(property ? property->label_ : QString());
    descriptionText_->setText(property ? property->description_ : QString());
}

} // namespace vyn

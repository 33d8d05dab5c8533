// property_grid.h - the feature pane's property grid: top-level groups of labelled values
// with per-kind editors, a description area, and button cells for commands. Groups are drawn
// as header bands; the name column is resized through the header.
//
// The grid knows nothing about cameras. It shows GridProperty objects and reports, through
// propertyChanged, that the user changed one; the pane does the write-back.
//
// It can also narrow what it shows to the rows matching a text (setFilter), and marks values
// whose text differs from the one they had when they were added (changed since opening).
#ifndef VYN_FEATURES_PROPERTY_GRID_H
#define VYN_FEATURES_PROPERTY_GRID_H

#include <QStringList>
#include <QVariant>
#include <QWidget>

#include <memory>
#include <vector>

class QLabel;
class QTreeWidget;
class QTreeWidgetItem;

namespace vyn {

class CPropertyGrid;

class GridProperty {
public:
    enum class Kind { Group, Integer, Float, String, Enumeration, Button };

    GridProperty(Kind kind, QString label);
    virtual ~GridProperty() = default;

    Kind kind() const { return kind_; }
    const QString& label() const { return label_; }
    const QVariant& value() const { return value_; }
    // The value the grid compares against to mark the property as modified.
    const QVariant& originalValue() const { return original_; }
    const QString& description() const { return description_; }
    // The row's hover text.
    const QString& toolTip() const { return toolTip_; }
    bool isEnabled() const { return enabled_; }
    const QStringList& options() const { return options_; }
    bool hasSpin() const { return spin_; }
    int spinMinimum() const { return spinMin_; }
    int spinMaximum() const { return spinMax_; }
    // What one arrow step adds (the feature's increment), at least 1.
    int spinStep() const { return spinStep_; }
    bool isModified() const { return kind_ != Kind::Group && value_ != original_; }
    bool isExpanded() const;
    GridProperty* parent() const { return parent_; }
    const std::vector<std::unique_ptr<GridProperty>>& children() const { return children_; }

    // Text of the value cell.
    QString valueText() const;

    // The name behind the label (a feature's own name), searched beside the label.
    const QString& name() const { return name_; }
    void setName(const QString& name) { name_ = name; }
    // The value text when the property was added to the grid, and whether the value shown now
    // reads differently. Groups and buttons are never changed.
    const QString& openedText() const { return openedText_; }
    bool isChangedSinceOpen() const;
    // False while the grid's filter hides the row.
    bool isShownByFilter() const { return !filteredOut_; }

    // Only before the property is added to a grid.
    void setInitialValue(const QVariant& value);
    void addOption(const QString& option) { options_.push_back(option); }
    void setSpinRange(int minimum, int maximum, int step = 1) {
        spin_ = true;
        spinMin_ = minimum;
        spinMax_ = maximum;
        spinStep_ = step > 0 ? step : 1;
    }
    void setDescriptionText(const QString& description) { description_ = description; }
    void setToolTipText(const QString& toolTip) { toolTip_ = toolTip; }
    void setInitiallyEnabled(bool enabled) { enabled_ = enabled; }

private:
    friend class CPropertyGrid;

    Kind kind_;
    QString label_;
    QVariant value_;
    QVariant original_;
    QString description_;
    QString toolTip_;
    QStringList options_;
    bool enabled_ = true;
    bool spin_ = false;
    int spinMin_ = 0;
    int spinMax_ = 0;
    int spinStep_ = 1;
    GridProperty* parent_ = nullptr;
    std::vector<std::unique_ptr<GridProperty>> children_;
    QTreeWidgetItem* item_ = nullptr;
    QString name_;
    QString openedText_;
    bool filteredOut_ = false;
    bool expandedBeforeFilter_ = false;
};

// A command's cell: a button labelled "Press ...". Clicking it reports the property as
// changed once; a click that arrives while the first is still being handled is ignored.
class CMFCPGButton : public GridProperty {
public:
    explicit CMFCPGButton(QString label);

    bool isPressed() const { return pressed_; }
    // Returns false when the click was ignored.
    bool click(CPropertyGrid& grid);

private:
    bool pressed_ = false;
};

class CPropertyGrid : public QWidget {
    Q_OBJECT
public:
    explicit CPropertyGrid(QWidget* parent = nullptr);
    ~CPropertyGrid() override;

    // A collapsed top-level group, drawn as a header band; it takes no edits.
    GridProperty* addGroup(const QString& label, bool enabled = false);
    // Adds `property` under `group` (or at the top level when group is null).
    GridProperty* addProperty(GridProperty* group, std::unique_ptr<GridProperty> property);

    void setValue(GridProperty* property, const QVariant& value);
    void setOriginalValue(GridProperty* property, const QVariant& value);
    void setDescription(GridProperty* property, const QString& description);
    void setPropertyEnabled(GridProperty* property, bool enabled);
    // Arrows and stepping of an integer's editor; an editor that is open takes the new limits.
    void setSpin(GridProperty* property, bool enabled, int minimum = 0, int maximum = 0,
                 int step = 1);
    void setToolTip(GridProperty* property, const QString& toolTip);
    void setExpanded(GridProperty* property, bool expanded);

    // The user's edit of a value, from an editor (and from tests): shows the value and
    // reports propertyChanged. Values that are no different, or for disabled properties,
    // are not reported.
    void commitUserValue(GridProperty* property, const QVariant& value);

    // Lets the grid report a change without a new value (command buttons).
    void notifyChanged(GridProperty* property) { emit propertyChanged(property); }

    const std::vector<std::unique_ptr<GridProperty>>& groups() const { return top_; }
    GridProperty* findByLabel(const QString& label) const;
    GridProperty* currentProperty() const;
    void setCurrentProperty(GridProperty* property);

    QTreeWidget* tree() const { return tree_; }
    QString descriptionTitle() const;
    QString descriptionText() const;

    GridProperty* propertyOf(const QTreeWidgetItem* item) const;
    void refreshItem(GridProperty* property);
    // Widens the label column to the longest label (collapsed groups included), up to a limit.
    // The user can resize it further through the header, down to kMinimumLabelWidth.
    void fitLabelColumn(int limit = 180);
    static constexpr int kMinimumLabelWidth = 60;

    // The editor open on `property`'s value cell, or null.
    QWidget* openEditor(const GridProperty* property) const;

    // Shows only the rows whose label or name holds `text` (case ignored, surrounding spaces
    // dropped), each with its group, expanded; a group whose own label or name holds it shows
    // all its rows. With `changedOnly`, only rows changed since opening are shown. Works on
    // the texts the grid holds, hiding rows in place. Leaving both empty shows everything
    // again, with each group expanded or collapsed as it was before filtering began.
    void setFilter(const QString& text, bool changedOnly = false);
    bool isFiltering() const { return !filterText_.isEmpty() || changedOnly_; }
    // Rows shown, groups included.
    int shownRowCount() const;

signals:
    void propertyChanged(vyn::GridProperty* property);
    // After the filter changed what is shown: the rows shown now, groups included.
    void filterApplied(int shownRows);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void updateDescriptionArea();
    void applyGroupLook(GridProperty* group);
    bool passesFilter(const GridProperty& property, bool groupMatched) const;
    // Shows or hides `top` and its rows; `expand` opens a group that keeps rows shown.
    void applyFilter(GridProperty* top, bool expand);
    void setShownByFilter(GridProperty* property, bool shown);
    // Re-applies the filter to the top-level row holding `property`.
    void refilter(GridProperty* property);

    QTreeWidget* tree_ = nullptr;
    QLabel* descriptionTitle_ = nullptr;
    QLabel* descriptionText_ = nullptr;
    std::vector<std::unique_ptr<GridProperty>> top_;
    QString filterText_;
    bool changedOnly_ = false;
};

} // namespace vyn

#endif

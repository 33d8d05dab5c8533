// feature_search.h - the search box above the feature grid: narrows the grid to the features
// whose name or display name holds the typed text, optionally to changed values only.
#ifndef VYN_FEATURES_FEATURE_SEARCH_H
#define VYN_FEATURES_FEATURE_SEARCH_H

#include <QPointer>
#include <QWidget>

class QCheckBox;
class QLabel;
class QLineEdit;

namespace vyn {

class CPropertyGrid;

class CFeatureSearch : public QWidget {
    Q_OBJECT
public:
    // Filters `grid` as the user types; Escape in the box clears it.
    explicit CFeatureSearch(CPropertyGrid* grid, QWidget* parent = nullptr);
    // Filters `grid` from now on (a grid built anew), with the text already typed.
    void setGrid(CPropertyGrid* grid);

    QLineEdit* edit() const { return edit_; }
    QCheckBox* changedOnly() const { return changedOnly_; }
    // True while the filter leaves nothing to show.
    bool showsNoMatch() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void apply();
    void showResult(int shownRows);

    QPointer<CPropertyGrid> grid_;
    QLineEdit* edit_ = nullptr;
    QCheckBox* changedOnly_ = nullptr;
    QLabel* noMatch_ = nullptr;
};

} // namespace vyn

#endif

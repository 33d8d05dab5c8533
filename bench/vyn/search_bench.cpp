// The feature pane's search on a large description: 5000 integer features in 100 categories
// on the tests' in-memory library. Each round types a word into the real search box one key
// at a time and clears it again with Escape; every key filters the grid, which is then laid out
// and painted. The time is per round, items per second are filterings per second.
//
//   vyn_search_bench
#include "fake_tarsel.h"
#include "features/properties_wnd.h"
#include "gui_support.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QLineEdit>
#include <QTest>
#include <QTreeWidget>

#include <memory>
#include <string>

namespace {

constexpr int kCategories = 100;
constexpr int kPerCategory = 50;

// After the root category the fake always holds.
void addLargeDescription(vyn::test::FakeTarsel& fake) {
    for (int c = 0; c < kCategories; ++c) {
        vyn::test::FakeFeature category;
        category.name = "Category" + std::to_string(c);
        category.displayName = "Category " + std::to_string(c);
        category.type = 8;
        fake.add(category);
        for (int f = 0; f < kPerCategory; ++f) {
            const std::string id = std::to_string(c) + "_" + std::to_string(f);
            vyn::test::FakeFeature feature = vyn::test::integerFeature("Register" + id, f);
            feature.displayName = (f % 10 == 0 ? "Sensor Width " : "Channel Gain ") + id;
            fake.add(feature);
        }
    }
}

void FeatureSearch_5000(benchmark::State& state) {
    vyn::test::ensureApplication();
    vyn::test::FakeTarsel fake;
    addLargeDescription(fake);
    fake.devices = {"Large #1"};
    auto pane = std::make_unique<vyn::CPropertiesWnd>(fake, 0, nullptr);
    pane->resize(400, 800);
    pane->show();
    auto* box = pane->findChild<QLineEdit*>("featureSearch");
    if (!box) {
        state.SkipWithError("no search box");
        return;
    }
    const QString word = "width";
    QTreeWidget* tree = pane->grid()->tree();
    // Each key filters; the view then lays out and paints what it shows.
    auto settle = [tree] {
        QCoreApplication::processEvents();
        tree->viewport()->repaint();
    };
    for (auto _ : state) {
        for (const QChar key : word) {
            QTest::keyClick(box, key.toLatin1());
            settle();
        }
        QTest::keyClick(box, Qt::Key_Escape);
        settle();
    }
    state.SetItemsProcessed(state.iterations() * (word.size() + 1));
    state.counters["features"] = kCategories * kPerCategory;
    state.counters["shown_rows"] = pane->grid()->shownRowCount();
}

} // namespace

BENCHMARK(FeatureSearch_5000)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
    vyn::test::ensureApplication();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

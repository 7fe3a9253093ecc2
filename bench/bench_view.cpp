// A search keystroke as the views see it: the property write, the bridge's
// recomputation, and the credential list view taking the new list.
#include "bench_common.h"
#include "bridge_fixture.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>

#include <memory>

#ifndef KESTRUNE_BENCH_QML_DIR
#define KESTRUNE_BENCH_QML_DIR "."
#endif

namespace bench {
void release_view();
namespace {

// The credential list component of the views when it exists, else the
// stand-in beside the benchmarks (always, for the bare variant).
QString list_component(bool bare, QString *which)
{
    const QString real = QStringLiteral(KESTRUNE_SOURCE_ROOT "/kestrune/ui/components/CredentialList.qml");
    if (!bare && QFileInfo::exists(real)) {
        *which = QStringLiteral("kestrune/ui/components/CredentialList.qml");
        return real;
    }
    *which = QStringLiteral("bench stand-in ListView");
    return QStringLiteral(KESTRUNE_BENCH_QML_DIR "/CredentialListProbe.qml");
}

QQuickItem *find_list_view(QQuickItem *root)
{
    if (!root)
        return nullptr;
    if (root->inherits("QQuickListView"))
        return root;
    for (QQuickItem *child : root->childItems())
        if (QQuickItem *found = find_list_view(child))
            return found;
    return nullptr;
}

struct ViewSetup {
    std::unique_ptr<QQuickView> view;
    QQuickItem *list = nullptr;
    QString which;
    QString error;
};

ViewSetup s_views[2];

ViewSetup &view_setup(kestrune::MainController *bridge, bool bare)
{
    ViewSetup &s = s_views[bare ? 1 : 0];
    // One view at a time: both would answer every keystroke.
    s_views[bare ? 0 : 1] = ViewSetup{};
    if (s.view || !s.error.isEmpty())
        return s;
    s.view = std::make_unique<QQuickView>();
    s.view->rootContext()->setContextProperty(QStringLiteral("uiBridge"), bridge);
    s.view->setResizeMode(QQuickView::SizeRootObjectToView);
    s.view->resize(420, 640);
    s.view->setSource(QUrl::fromLocalFile(list_component(bare, &s.which)));
    if (s.view->status() != QQuickView::Ready) {
        s.error = QStringLiteral("the list component does not load");
        for (const QQmlError &e : s.view->errors())
            s.error += QLatin1Char(' ') + e.toString();
        return s;
    }
    s.view->show();
    QCoreApplication::processEvents();
    s.list = find_list_view(s.view->rootObject());
    if (!s.list)
        s.error = QStringLiteral("the list component holds no ListView");
    return s;
}

void view_refresh(benchmark::State &state, bool bare)
{
    const char *why = nullptr;
    kestrune::MainController *b = unlocked_bridge(&why);
    if (!b) {
        state.SkipWithError(why);
        return;
    }
    b->setCurrentFilter(QStringLiteral("All"));
    b->setSearchQuery(QString());
    ViewSetup &v = view_setup(b, bare);
    if (!v.error.isEmpty()) {
        state.SkipWithError(v.error.toStdString().c_str());
        return;
    }
    const QString queries[2] = {QString(), QStringLiteral("e")};
    std::size_t i = 0;
    for (auto _ : state) {
        b->setSearchQuery(queries[++i % 2]);
        // The write is done when the view's model holds the new list.
        const int want = list_model(b)->rowCount();
        int guard = 0;
        while (v.list->property("count").toInt() != want && ++guard < 1000)
            QCoreApplication::processEvents();
        if (guard >= 1000) {
            state.SkipWithError("the view never showed the new list");
            break;
        }
    }
    b->setSearchQuery(QString());
    QCoreApplication::processEvents();
    state.SetLabel(v.which.toStdString());
    // No view outlives its benchmark: with interleaved repetitions it would
    // answer the other benchmarks' keystrokes and reloads too.
    release_view();
}

void BM_ViewRefresh(benchmark::State &state)
{
    view_refresh(state, false);
}

// The same keystroke with a bare ListView bound to the filtered list and no
// script of its own: what handing the list to QML costs by itself.
void BM_ViewRefreshBare(benchmark::State &state)
{
    view_refresh(state, true);
}

} // namespace

void release_view()
{
    for (ViewSetup &s : s_views)
        s.view.reset();
}

void register_view_benchmarks(const Config &cfg)
{
    benchmark::RegisterBenchmark("BM_ViewRefresh", BM_ViewRefresh)->Arg(cfg.process_vault)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_ViewRefreshBare", BM_ViewRefreshBare)
        ->Arg(cfg.process_vault)
        ->Unit(benchmark::kMillisecond);
}

} // namespace bench

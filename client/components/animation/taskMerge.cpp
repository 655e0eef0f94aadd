// taskMerge.cpp - the same order in two versions, and the merged task.
#include "client/components/animation/taskMerge.h"

#include "client/mirror/placeholderJobs.h"
#include "include/except/assert.h"

namespace Animation {

namespace {

// Only the cells are compared, position by position. Two empty queues are equal, which lets Merge
// settle tasks without foci before it reads a first focus.
bool SameFocus(const Task::FocusQueue& a, const Task::FocusQueue& b)
{
    if (a.Count() != b.Count())
        return false;
    for (std::uint64_t i = 0; i < a.Count(); ++i)
        if (a[i].cell != b[i].cell)
            return false;
    return true;
}

void ClearFocus(Task::FocusQueue& focus)
{
    while (focus.IsNotEmpty())
        focus.EraseFirst();
}

} // namespace

TaskRouter& taskRouter()
{
    static TaskRouter router;
    return router;
}

bool RouteTask(Task& task, const TaskCell& start, Objects::MobileEntity& unit, std::int32_t mode)
{
    // A router that is set takes the place of Task::Route for every call made through here,
    // Merge's included.
    if (const TaskRouter& router = taskRouter())
        return router(task, start, unit, mode);
    return task.Route(start, unit, mode);
}

// Two missing jobs are the same; a missing and a present one are not. Path jobs must match cell
// for cell. Otherwise only the kind counts, so two jobs that are neither DummyPathJob nor DummyJob
// pass as the same.
bool SameJob(const std::shared_ptr<Objects::VehicleJob::BaseJob>& a, const std::shared_ptr<Objects::VehicleJob::BaseJob>& b)
{
    if (!a || !b)
        return !a && !b;
    const auto* pathA = dynamic_cast<const Client::DummyPathJob*>(a.get());
    const auto* pathB = dynamic_cast<const Client::DummyPathJob*>(b.get());
    if ((pathA != nullptr) != (pathB != nullptr))
        return false;
    const bool plainA = dynamic_cast<const Client::DummyJob*>(a.get()) != nullptr;
    const bool plainB = dynamic_cast<const Client::DummyJob*>(b.get()) != nullptr;
    if (plainA != plainB)
        return false;
    if (pathA) {
        if (pathA->path.Count() != pathB->path.Count())
            return false;
        for (std::uint64_t i = 0; i < pathA->path.Count(); ++i)
            if (pathA->path[i] != pathB->path[i])
                return false;
    }
    return true;
}

bool Mergeable(const Task& serverVersion, const Task& localVersion)
{
    const Task& s = serverVersion;
    const Task& l = localVersion;
    if (s.name != l.name || s.subtype != l.subtype || s.type != l.type)
        return false;
    if (s.focus.IsNotEmpty()) {
        if (l.focus.IsEmpty())
            return false;
        // One shared end is enough: for server foci B C, local A B C shares the last and local B D
        // the first, while local A D shares neither and is refused.
        const bool lastEqual = s.LastFocus().cell == l.LastFocus().cell;
        if (!lastEqual && s.focus.First().cell != l.focus.First().cell)
            return false;
        if (l.path.IsEmpty())
            return false;
    } else if (l.focus.IsNotEmpty()) {
        return false;
    }
    return SameJob(s.job, l.job);
}

void CopyTask(const Task& from, Task& out)
{
    out.type = from.type;
    out.subtype = from.subtype;
    // out is emptied before it is filled, so from and out must be different tasks.
    ClearFocus(out.focus);
    for (std::uint64_t i = 0; i < from.focus.Count(); ++i)
        out.focus.Append(from.focus[i]);
    out.path.Clear();
    for (std::uint64_t i = 0; i < from.path.Count(); ++i)
        out.path.Append(from.path[i]);
    out.name = from.name;
    out.job = from.job;
}

// Uses up both versions: their contents are swapped, moved or erased, so the caller should read
// only out afterwards. out must arrive without foci, because the shared-focus branch appends to
// its queue without clearing it. v must not be null unless the foci are equal, the one case that
// needs no routing.
void Merge(std::shared_ptr<Objects::MobileEntity>& v, TaskCell& pos, Task& serverVersion, Task& localVersion,
           Task& out)
{
    Task& s = serverVersion;
    Task& l = localVersion;
    QV_DETAIL_CHECK(Mergeable(s, l),
                    ::Except::Detail::ReportText(QV_HERE, "[Mergeable(serverVersion,localVersion)] evaluates to false"));
    if (SameFocus(s.focus, l.focus)) {
        out.swap(l);
        return;
    }
    out.subtype = l.subtype;
    out.job = l.job;
    out.name = std::move(l.name);
    out.type = l.type;

    // Both focus queues are non-empty here: equal empty queues were taken above.
    if (s.focus.First().cell == l.focus.First().cell) {
        // The unit has not reached the server's first focus yet: keep the local route up to the
        // last focus both versions share, then extend it by the server's new foci.
        out.path.Clear();
        std::uint64_t q = 0;
        std::uint64_t si = 0;
        std::uint64_t li = 0;
        bool pathEnded = false;
        // Each round copies the local path up to, but not including, the shared focus. With path a
        // b c d e, local foci c e and server foci c e g, the first round copies a b, the second c
        // d, and q rests on e.
        while (si < s.focus.Count() && li < l.focus.Count() && s.focus[si].cell == l.focus[li].cell) {
            const TaskCell c = l.focus[li].cell;
            while (q < l.path.Count() && l.path[q].cell != c)
                out.path.Append(l.path[q++]);
            if (q == l.path.Count()) {
                pathEnded = true;
                break;
            }
            out.focus.Append(l.focus[li]);
            ++si;
            ++li;
        }
        if (!pathEnded) {
            // The cell of the last shared focus is still owed. The first foci are equal, so the
            // loop ran at least once and q is a valid position.
            out.path.Append(l.path[q]);
            for (; si < s.focus.Count(); ++si) {
                out.focus.Append(s.focus[si]);
                // Routed after each append, so the newest focus is the last one in the queue at
                // every call.
                RouteTask(out, pos, *v, Objects::RouteMode::Extend);
            }
            RouteTask(out, pos, *v, Objects::RouteMode::Keep);
            return;
        }
        // The local route does not reach a shared focus: the server's version, routed anew.
        CopyTask(s, out);
        // CopyTask has thrown away the partial path and foci gathered above.
        RouteTask(out, pos, *v, Objects::RouteMode::Rebuild);
        return;
    }

    if (s.LastFocus().cell == l.LastFocus().cell && s.focus.Count() < l.focus.Count()) {
        // The unit has passed some local foci: keep the local route from the unit's cell on.
        std::uint64_t q = 0;
        while (q < l.path.Count() && l.path[q].cell != v->location)
            ++q;
        if (q < l.path.Count()) {
            // If the server's first focus is not among the local ones, this empties the queue and
            // the comparison below fails. That does no harm, since the fallback reads only the
            // server's version.
            while (l.focus.IsNotEmpty() && l.focus.First().cell != s.focus.First().cell)
                l.focus.EraseFirst();
            if (SameFocus(s.focus, l.focus)) {
                out.path.Clear();
                for (; q < l.path.Count(); ++q)
                    out.path.Append(l.path[q]);
                out.focus.swap(s.focus);
                RouteTask(out, pos, *v, Objects::RouteMode::Keep);
                return;
            }
        }
    }
    // The swap also replaces the name, type, subtype and job taken from the local version above.
    // Reached too when the unit's cell is not on the local path.
    out.swap(s);
    RouteTask(out, pos, *v, Objects::RouteMode::Rebuild);
}

} // namespace Animation

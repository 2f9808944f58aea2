// A recorded desktop operation.
#include "app/gui/recorded_run.h"

#include "app/records/records_session.h"

// Brackets one front call between starting a record and finishing it, while the records session
// and the optional `progress` observer both hear its events through one list. The observers are
// locals that outlive `front`, which holds a pointer to the list.
FrontResult recorded_front_call(RunConfig& config, const std::optional<std::string>& operation,
                                run_events::RunObserver* progress,
                                const std::function<FrontResult(KorvEflashLoader&)>& call) {
    RecordsSession records("LoomDesk");
    run_events::ObserverList observers;
    observers.add(&records);
    if (progress != nullptr) {
        observers.add(progress);
    }
    // Without an operation the short circuit skips open, start and finish, so the call runs
    // unrecorded.
    if (operation && (!records.open({}) || !records.start(config, *operation))) {
        return {false, "the run cannot be recorded"};
    }
    FrontEnv env;
    env.observer = &observers;
    KorvEflashLoader front(std::move(env));
    const FrontResult result = call(front);
    // A failed finish replaces even a successful result, although the call has already run by
    // then.
    if (operation && !records.finish(result.ok, result.text)) {
        return {false, "the run could not be recorded"};
    }
    return result;
}

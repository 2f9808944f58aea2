// The frame of every operation of the front: the run's own trace of tool codes and "Error:"
// lines, the facts it learns on the way to its observer, and its outcome as a value and as the
// last event.
#include "app/cmd/korv_eflash_loader.h"
#include "core/korv_error_codes.h"
#include "core/run_trace.h"

using namespace run_events;

// Passes the driver's events on to the front's observer and keeps the facts for the result.
class KorvEflashLoader::Operation : public RunObserver {
  public:
    explicit Operation(RunObserver* outer) : _outer(outer) {}

    void on_event(const RunEvent& event) override {
        if (const auto* fact = std::get_if<FactLearned>(&event)) {
            facts[fact->fact] = fact->value;
        }
        if (_outer) {
            _outer->on_event(event);
        }
    }
    std::string refusal() override { return _outer ? _outer->refusal() : std::string(); }

    korv_utils::RunTrace trace;
    RunFacts facts;

  private:
    RunObserver* _outer;
};

FrontResult KorvEflashLoader::run_operation(const std::function<FrontResult()>& body) {
    Operation operation(_env.observer);
    Operation* const outer = std::exchange(_operation, &operation);
    FrontResult result;
    try {
        result = body();
    } catch (...) {
        _operation = outer;
        throw;
    }
    _operation = outer;
    result.outcome = run_ended(result.ok, operation.trace, result.text);
    result.facts = std::move(operation.facts);
    operation.on_event(result.outcome);
    return result;
}

RunObserver* KorvEflashLoader::operation_observer() const {
    return _operation;
}

std::string KorvEflashLoader::error_code_text() const {
    return korv_utils::error_code_msg(_operation
                                          ? _operation->trace.tool_code()
                                          : korv_utils::tool_code_text(ToolCode::NoneRecorded));
}

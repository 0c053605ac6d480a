#pragma once
// The performance page's PAMS handler: the stored figures read on a worker thread, a
// collection run (login in a hidden page, collection on its own thread, protected snapshot)
// with its prompts, and the reset that removes everything kept of PAMS. Every answer reaches
// the page as a data-ready event or an error toast.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/bridge/bridge.h"
#include "app/common/json.h"

namespace ovra::features::pams {

class PamsCollectRun;

// What a reset could not remove, by label in step order ("로그인 계정", "로그인 세션" once per
// profile folder, "실적 스냅샷"); the snapshot database is gone when its label is absent.
std::vector<std::string> remove_pams_data();

class PamsQtCollectHandler : public bridge::FeatureHandler {
public:
    // `session_clock`: seconds of a monotonic clock for the login's time limits (the steady
    // clock when empty).
    explicit PamsQtCollectHandler(bridge::Bridge& bridge, std::function<double()> session_clock = {});
    ~PamsQtCollectHandler() override;

    void load_data();
    void run_collect(bool silent = false);
    void submit_login(const std::string& payload);
    void submit_otp(const std::string& payload);
    void abort();
    // Removes everything kept of PAMS; refused with a warning while contracts are being fetched.
    void reset_data();

    // A run is under way or held after a login failure.
    bool busy() const;

private:
    void _emit(const std::string& action, const Json& data);

    bridge::Bridge& _bridge;
    std::unique_ptr<PamsCollectRun> _run;
};

}  // namespace ovra::features::pams

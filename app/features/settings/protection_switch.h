#pragma once
// The switch of local protection: after the setting changed, the stored record files, the
// coverage tables of reports not yet saved to a customer, the record tables of the temporary
// record sessions and the customer list are converted to the new form on the worker
// "storage-encryption". A mark in the local data folder stays while a conversion has not ended,
// so that a program that was killed during one finishes it at its next start.

#include <exception>
#include <functional>

#include "app/common/json.h"

namespace ovra::features::settings {

inline constexpr const char* kProtectionSwitchMarkName = "_storage_mode_switch_pending.json";

// Called on the worker thread once the conversion has ended, or has failed.
struct ProtectionSwitchReports {
    // After each file converted or found already in the new form: how many of how many.
    std::function<void(long long done, long long total)> on_progress;
    std::function<void(const Json& summary)> on_done;
    std::function<void(const std::exception& error)> on_error;
};

// Refuses (ValueError) a settings patch that turns protection off while the customer list holds
// customers whose details the list in clear cannot hold, naming them: protection stays on, and
// nothing is converted, until they are changed.
void check_protection_switch(const Json& patch);
// Marks the switch pending; done before the setting changes, so that the next start resumes a
// conversion that a kill cut off anywhere after it.
void mark_protection_switch_pending();
// Marks the switch pending and starts the conversion to the mode the setting now asks for;
// false when a conversion is still running (the mark then stays for that one to clear).
bool start_protection_switch(ProtectionSwitchReports reports);
// Starts the conversion again when an earlier one was interrupted; false when none was.
bool resume_protection_switch(ProtectionSwitchReports reports);
bool protection_switch_pending();
// Refuses (ValueError) a change of the customer-data root while a conversion runs, which would
// end with the new folder's list after the old folder's records.
void check_customer_data_root_change();
// Moves the customer-data root to the folder `path_value` names (update_customer_data_root) and
// returns its {settings, storage_info}. While protection is on, the new folder's list and record
// files are then converted as the switch converts them, reporting to `reports`; marked before the
// root moves, so that the next start finishes what a kill cut off. Refused as
// check_customer_data_root_change refuses.
Json change_customer_data_root(const Json& path_value, ProtectionSwitchReports reports);

}  // namespace ovra::features::settings

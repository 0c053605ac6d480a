#pragma once
// The customers page handler of the bridge: the customer list with anniversaries, one
// customer's history, add/update/delete, the customer's stored files and their deletes, and
// record-file imports from the file dialog or as uploads sent by the page.

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <QString>
#include <QStringList>

#include "app/bridge/bridge_lifecycle.h"
#include "app/bridge/bridge_workers.h"
#include "app/common/json.h"

namespace ovra::bridge {
class Bridge;
}

namespace ovra::features::customers {

// Anniversary schedule rows as the page shows them: eight keys per row, input order kept,
// items that are no objects skipped.
Json _schedule_rows_to_anniv_format(const Json& schedule_rows);

// The native open-files dialog (title, start folder, filter) -> chosen paths.
using OpenFilesDialog = std::function<QStringList(const QString& title, const QString& folder, const QString& filter)>;

struct UploadContext;
struct PickedFiles;

// The most characters of a customer list one take hands over, unless one customer is longer.
inline constexpr qsizetype CUSTOMER_PIECE = 262144;

class CustomersBridgeHandler : public bridge::FeatureHandler {
public:
    explicit CustomersBridgeHandler(bridge::Bridge& bridge);
    ~CustomersBridgeHandler() override;

    // --- reads (worker fetches)
    void get_customers();
    // Builds the customer list for the page that asked, on a worker, as JSON text: each customer
    // with only the fields named in `fields_json` (a JSON array; none: the whole record with its
    // anniversaries). Answers the request's claim (parcel_claim; "" when refused) and announces
    // "customers_ready" {ticket, ok, error, pieces}; the page that holds the claim then takes the
    // list with take_customers, so the list reaches that page alone. Each of the `pieces` is a
    // whole list text of its own (of the customers after the piece before).
    QString request_customers(const std::string& ticket, const std::string& fields_json);
    // Builds the list on a worker and keeps it for the requests that follow; reports nothing.
    void prepare_customer_list();
    // The next piece (at most CUSTOMER_PIECE characters) of the list of `claim`, or "" once it
    // is all taken (or for a ticket without its claim): no hand-over holds the GUI thread for long.
    QString take_customers(const std::string& claim);
    void get_customer_status_stats();
    void get_customer_history(const std::string& customer_key);
    void get_customer_anniversaries(const std::string& customer_code);
    // Tells the records page whose records changed ("records_changed" {"keys": ["code:<code>"]};
    // no keys: anyone's) so it asks again for the workspace it shows; asks the bridge for the
    // insurance and integrated-analysis workspaces again.
    void refresh_workspaces_after_customer_change(const std::string& customer_code = {});

    // --- writes
    // An add or an update is written on a worker, one at a time in the order the page sent them;
    // the page hears the answer ("customerAdded" / "customerUpdated", or "customerAddFailed"
    // {error} / "customerUpdateFailed" {customer_id, error}) on the GUI thread. A text that is
    // no customer object is refused at once, before anything is queued.
    void add_customer(const std::string& json_str);
    void update_customer(const std::string& customer_id, const std::string& json_str);
    void delete_customer(const std::string& customer_id);
    void replace_customer_anniversaries(const std::string& customer_code, const std::string& json_str);
    void _replace_customer_anniv_schedules(const std::string& customer_code, const std::string& customer_name,
                                           const Json& json_str);

    // --- stored files
    void delete_customer_file(const std::string& customer_code, const std::string& file_path);
    void delete_selected_customer_files(const std::string& customer_code, const std::string& json_str);
    void delete_all_customer_files(const std::string& customer_code);

    // --- imports
    // Picks files in the dialog; the PDFs and CSVs go to the page as "customerFilesPicked"
    // {customer_code, files: [{name}]}, so that it asks about files named for someone else, and
    // its answer imports them: CSVs copied, PDFs read page by page without a password.
    void import_customer_files(const std::string& customer_code, const std::string& customer_name);
    // Imports the files of the last pick named in `names_json`; the pick is used once, and a
    // list naming none lets it go.
    void import_picked_customer_files(const std::string& customer_code, const std::string& names_json);
    void process_customer_record_files(const std::string& customer_code, const std::string& customer_name,
                                       const std::string& files_json, const std::string& birth_date);

    // Tests pick files without a native dialog.
    void set_open_files_dialog(OpenFilesDialog dialog) { m_open_files = std::move(dialog); }

private:
    void emit_json(const std::string& action, const Json& payload);
    // Stages the upload's files on a worker, as the records page stages its uploads, and stores
    // each record CSV under the customer.
    void start_record_upload(std::shared_ptr<const UploadContext> upload);
    // The dialog import proper: copies, "customerFilesImportStarted", the PDFs' extraction and
    // its closing toast.
    void run_picked_import(const PickedFiles& pick);
    // Sends "customerChanged" {code, customer}: the list's record of that customer with its
    // anniversaries (null once it is gone), built on a worker. Of several for one code only the
    // newest is sent.
    void send_customer_row(const std::string& code);
    // The failure toast of an add or update and the page's failure event.
    void add_failed(const std::string& error);
    void update_failed(const std::string& customer_id, const std::string& error);
    void answer_delete(const std::string& customer_id, bool deleted);
    using WriteDone = std::function<void(const Json& result, const std::string& error)>;
    // Queues a write; it runs on a worker once every write before it has answered.
    void queue_write(std::string name, bridge::Fetcher job, WriteDone done);
    void start_next_write();

    bridge::Bridge& _bridge;
    OpenFilesDialog m_open_files;
    // The dialog's last pick waiting for the page's answer, with the names it left out.
    std::shared_ptr<PickedFiles> m_picked;
    // Built lists waiting to be taken, oldest first; a few at most.
    struct CustomerParcel {
        std::string ticket;
        std::string claim;
        std::vector<QString> pieces;
        size_t next = 0;
    };
    std::deque<CustomerParcel> m_customer_parcels;
    // code -> the number of its newest row job.
    std::map<std::string, unsigned long long> m_row_jobs;
    unsigned long long m_row_job_count = 0;
    // Writes waiting for the one running, oldest first; each answers with (result, failure text).
    struct CustomerWrite {
        std::string name;
        bridge::Fetcher job;
        WriteDone done;
    };
    std::deque<CustomerWrite> m_writes;
    bool m_writing = false;
};

}  // namespace ovra::features::customers

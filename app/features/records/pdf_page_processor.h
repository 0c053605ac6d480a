#pragma once
// Page-by-page table extraction of record files on a thread pool of its own: every PDF
// page (and every CSV file) is one task; the processor puts the pages of a file together in
// page order as the fallback reader does, then stacks the files, and reports through signals
// only.

#include <QDateTime>
#include <QHash>
#include <QMainWindow>
#include <QMetaType>
#include <QObject>
#include <QRunnable>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QThreadPool>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "app/documents/extracted_table.h"
#include "app/documents/pdf_document.h"
#include "app/documents/pdf_tables.h"

class QLabel;
class QProgressBar;

namespace ovra::features::records {

using Table = documents::ExtractedTable;

// What one task read: the tables found on a PDF page, their header rows still in them (whether
// the page's first row names columns or continues the previous page's table is known only once
// the pages before it are read), or a CSV file's table.
struct TaskReading {
    std::vector<documents::FoundTable> page_tables;
    Table csv_table;
};

// The tables found on one page (zero-based `page_num`), once the page read alone passes the
// checks a page's text must pass. Errors go to the caller; a table read from glyphs whose
// characters cannot be known is PdfReadingError "unmapped_text", a page that cannot be read
// whole documents::PdfPageError, one whose run takes longer than `page_time_limit`
// TimeoutError.
std::vector<documents::FoundTable> read_page_tables(
    int page_num, const QString& pdf_path, const std::optional<QString>& password = std::nullopt,
    std::chrono::milliseconds page_time_limit = std::chrono::seconds(documents::kPageSeconds));

// The table of one page read alone (read_page_tables): its first row as column names, as the
// fallback reader reads a page; errors as read_page_tables.
Table extract_table_from_page(
    int page_num, const QString& pdf_path, const std::optional<QString>& password = std::nullopt,
    std::chrono::milliseconds page_time_limit = std::chrono::seconds(documents::kPageSeconds));

class PdfProcessor : public QObject {
    Q_OBJECT
public:
    explicit PdfProcessor(const QStringList& file_paths, const std::optional<QString>& password = std::nullopt,
                          QObject* parent = nullptr);
    ~PdfProcessor() override;

    // Registers every file and queues its tasks; returns before the work is done. A PDF
    // that cannot be opened finishes (with the empty table) during this call; one with a page
    // whose task fails (a page that cannot be read whole, text whose characters cannot be
    // known, a page over its time) finishes with the empty table too, its other pages dropped.
    void start_extraction();

    // How long each page's run may take (kPageSeconds unless set); set before start_extraction.
    void set_page_time_limit(std::chrono::milliseconds limit) { m_page_time_limit = limit; }

    const QStringList& file_paths() const { return m_file_paths; }

signals:
    void progress_signal(int percent);
    // One task's reading (zero-based `page`; 0 for a CSV file), and the planner's sentence of why
    // its task failed (empty when it did not).
    void result_signal(const QString& path, int page, const ovra::features::records::TaskReading& reading,
                       const QString& failure);
    void file_progress_signal(const QString& status);
    void file_finished_signal(const QString& path, const ovra::documents::ExtractedTable& table);
    void finished_signal(const ovra::documents::ExtractedTable& table);

public slots:
    void handle_result(const QString& path, int page, const ovra::features::records::TaskReading& reading,
                       const QString& failure);

private:
    QStringList m_file_paths;
    std::optional<QString> m_password;
    std::chrono::milliseconds m_page_time_limit = std::chrono::seconds(documents::kPageSeconds);
    QThreadPool m_threadpool;
    QHash<QString, Table> m_file_data;
    // The readings of a file not yet complete, by page.
    QHash<QString, std::vector<TaskReading>> m_file_pages;
    QHash<QString, int> m_file_progress;
    QHash<QString, int> m_file_total_pages;
    QSet<QString> m_failed_files;
    int m_total_pages = 0;
    int m_current_progress = 0;
    int m_completed_files = 0;
};

// One task: a PDF page, or a whole CSV file (CP949, the superset of EUC-KR that our CSV
// writers use) when `file_path` is no PDF.
class TableExtractionWorker : public QRunnable {
public:
    TableExtractionWorker(QString file_path, int page_num, PdfProcessor* processor,
                          std::optional<QString> password = std::nullopt,
                          std::chrono::milliseconds page_time_limit = std::chrono::seconds(documents::kPageSeconds));
    void run() override;

private:
    QString m_file_path;
    int m_page_num;
    PdfProcessor* m_processor;
    std::optional<QString> m_password;
    std::chrono::milliseconds m_page_time_limit;
};

// A small window of its own that runs a processor over two record files and shows its
// status and percentage; the tables go to standard output.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(const QStringList& pdf_paths = default_paths(), QWidget* parent = nullptr);

    static QStringList default_paths();
    QProgressBar* progress_bar() const { return m_progress_bar; }
    QLabel* file_label() const { return m_file_label; }
    PdfProcessor* pdf_processor() const { return m_pdf_processor; }

public slots:
    void update_progress(int value);
    void update_file_status(const QString& text);
    void on_file_finished(const QString& path, const ovra::documents::ExtractedTable& table);
    void on_finished(const ovra::documents::ExtractedTable& table);

private:
    void initUI(const QStringList& pdf_paths);

    QDateTime m_start_time;
    QProgressBar* m_progress_bar = nullptr;
    QLabel* m_file_label = nullptr;
    QStringList m_pdf_paths;
    PdfProcessor* m_pdf_processor = nullptr;
};

// The text form in which tables go to standard output (CSV lines).
std::string table_text(const Table& table);

}  // namespace ovra::features::records

Q_DECLARE_METATYPE(ovra::documents::ExtractedTable)
Q_DECLARE_METATYPE(ovra::features::records::TaskReading)

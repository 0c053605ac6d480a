#include "app/features/records/pdf_page_processor.h"

#include <QLabel>
#include <QProgressBar>
#include <QRegularExpression>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdio>
#include <iostream>
#include <utility>

#include "app/common/csv.h"
#include "app/common/files.h"
#include "app/common/logging.h"
#include "app/common/text.h"
#include "app/documents/pdf_document.h"
#include "app/features/records/pdf_extraction.h"
#include "app/features/records/pdf_parser.h"

namespace ovra::features::records {

namespace {

bool is_pdf(const QString& path) {
    return path.endsWith(QStringLiteral(".pdf"), Qt::CaseInsensitive);
}

std::filesystem::path fs_path(const QString& path) {
    return std::filesystem::path(path.toStdString());
}

std::optional<std::string> password_text(const std::optional<QString>& password) {
    if (!password || password->isEmpty())
        return std::nullopt;
    return password->toStdString();
}

void print_line(const std::string& line) {
    std::cout << line << '\n' << std::flush;
}

Table read_cp949_csv(const QString& path) {
    const std::string text = common::decode(common::read_file_bytes(fs_path(path)), "cp949");
    const auto records = common::parse_csv(text);
    Table table;
    if (records.empty())
        return table;
    table.columns = records.front();
    for (size_t i = 1; i < records.size(); ++i) {
        if (records[i].size() > table.columns.size())
            throw ValueError("Expected " + std::to_string(table.columns.size()) + " fields in line " +
                             std::to_string(i + 1) + ", saw " + std::to_string(records[i].size()));
        documents::TableRow row;
        for (const auto& cell : records[i])
            row.push_back(cell.empty() ? std::nullopt : std::optional<std::string>(cell));
        row.resize(table.columns.size());
        table.rows.push_back(std::move(row));
    }
    return table;
}

}  // namespace

std::vector<documents::FoundTable> read_page_tables(int page_num, const QString& pdf_path,
                                                    const std::optional<QString>& password,
                                                    std::chrono::milliseconds page_time_limit) {
    auto doc = documents::PdfDocument::open(fs_path(pdf_path), password_text(password));
    doc->set_page_time_limit(page_time_limit);
    std::vector<documents::FoundTable> tables = doc->page_tables(page_num);
    // Glyphs whose characters cannot be known never make a table. Judged on the page alone: its
    // first row is its header here, whether or not it continues the page before.
    PageTableStack alone;
    const Table page_table = alone.read(tables);
    check_text_mapping(page_table.columns);
    check_page_mapping(page_table);
    check_glyph_mapping(page_table);
    return tables;
}

Table extract_table_from_page(int page_num, const QString& pdf_path, const std::optional<QString>& password,
                              std::chrono::milliseconds page_time_limit) {
    PageTableStack alone;
    return alone.read(read_page_tables(page_num, pdf_path, password, page_time_limit));
}

PdfProcessor::PdfProcessor(const QStringList& file_paths, const std::optional<QString>& password, QObject* parent)
    : QObject(parent), m_file_paths(file_paths), m_password(password) {
    qRegisterMetaType<ovra::documents::ExtractedTable>();
    qRegisterMetaType<ovra::features::records::TaskReading>();
    connect(this, &PdfProcessor::result_signal, this, &PdfProcessor::handle_result, Qt::AutoConnection);
}

PdfProcessor::~PdfProcessor() {
    // Tasks still running emit through this object: let them end first.
    m_threadpool.waitForDone();
}

void PdfProcessor::start_extraction() {
    const int n = static_cast<int>(m_file_paths.size());
    for (int i = 0; i < n; ++i) {
        const QString& path = m_file_paths[i];
        const QString name = path.section(QRegularExpression(QStringLiteral("[/\\\\]")), -1);
        emit file_progress_signal(QStringLiteral("파일 %1/%2: %3 처리 중..").arg(i + 1).arg(n).arg(name));
        m_file_data.insert(path, Table{});
        m_file_pages.insert(path, std::vector<TaskReading>(1));
        m_file_progress.insert(path, 0);
        if (is_pdf(path)) {
            int pages = 0;
            QString failure;
            try {
                pages = documents::PdfDocument::open(fs_path(path), password_text(m_password))->page_count();
            } catch (const std::exception& error) {
                print_line("Error opening PDF " + path.toStdString() + ": " + error.what());
                failure = QString::fromStdString(failure_text(error));
                pages = -1;
            }
            // A PDF without pages starts no task; it is reported like one that cannot be opened.
            if (pages <= 0) {
                m_file_total_pages.insert(path, 1);
                m_total_pages += 1;
                emit result_signal(path, 0, TaskReading{}, failure);
                continue;
            }
            m_file_pages[path].resize(static_cast<size_t>(pages));
            m_file_total_pages.insert(path, pages);
            m_total_pages += pages;
            for (int page = 0; page < pages; ++page)
                m_threadpool.start(new TableExtractionWorker(path, page, this, m_password, m_page_time_limit));
        } else {
            m_file_total_pages.insert(path, 1);
            m_total_pages += 1;
            m_threadpool.start(new TableExtractionWorker(path, 0, this));
        }
    }
}

void PdfProcessor::handle_result(const QString& path, int page, const TaskReading& reading, const QString& failure) {
    // Kept by page and put together once, in page order, when the file is complete: whether a
    // page's first row continues the page before is known only then, and stacking each page onto
    // a copy of all before it cost the square of the page count, on the window's thread.
    auto& pages = m_file_pages[path];
    if (page >= 0 && static_cast<size_t>(page) < pages.size())
        pages[static_cast<size_t>(page)] = reading;
    if (!failure.isEmpty())
        m_failed_files.insert(path);
    m_file_progress[path] += 1;
    m_current_progress += 1;
    const int percent =
        m_total_pages == 0 ? 100 : static_cast<int>(static_cast<double>(m_current_progress) / m_total_pages * 100.0);
    emit progress_signal(percent);
    if (m_file_progress.value(path) == m_file_total_pages.value(path)) {
        std::vector<TaskReading> readings = std::exchange(m_file_pages[path], {});
        Table& file_table = m_file_data[path];
        if (m_failed_files.contains(path)) {
            // A file with a page lost is no file's reading: it fails as one that gave no table.
            file_table = Table{};
        } else if (is_pdf(path)) {
            PageTableStack stack;
            for (const TaskReading& task_reading : readings)
                stack.add(stack.read(task_reading.page_tables));
            try {
                // Each page was judged alone; whether its cells hold what the file's columns hold
                // is known only beside the other pages.
                check_page_cells(stack.pages());
                file_table = stack.stacked();
            } catch (const std::exception& error) {
                const std::string line = "Error processing " + path.toStdString() + ": " + failure_text(error);
                print_line(line);
                common::log::get("ovra.records")->warn("{}", line);
                file_table = Table{};
            }
        } else {
            file_table = readings.empty() ? Table{} : std::move(readings.front().csv_table);
        }
        emit file_finished_signal(path, file_table);
        m_completed_files += 1;
        if (m_completed_files == m_file_paths.size()) {
            // The run is over: the file tables are given up to the table of all files.
            std::vector<Table> all;
            for (const auto& p : m_file_paths)
                all.push_back(std::move(m_file_data[p]));
            emit finished_signal(documents::stack_tables(all));
        }
    }
}

TableExtractionWorker::TableExtractionWorker(QString file_path, int page_num, PdfProcessor* processor,
                                             std::optional<QString> password, std::chrono::milliseconds page_time_limit)
    : m_file_path(std::move(file_path)),
      m_page_num(page_num),
      m_processor(processor),
      m_password(std::move(password)),
      m_page_time_limit(page_time_limit) {}

void TableExtractionWorker::run() {
    TaskReading reading;
    QString failure;
    try {
        if (is_pdf(m_file_path))
            reading.page_tables = read_page_tables(m_page_num, m_file_path, m_password, m_page_time_limit);
        else
            reading.csv_table = read_cp949_csv(m_file_path);
    } catch (const std::exception& error) {
        // The planner's sentence names the cause; the reader's own words follow for the log.
        const std::string sentence = failure_text(error);
        const std::string line = "Error processing " + m_file_path.toStdString() + " at page " +
                                 std::to_string(m_page_num) + ": " + sentence +
                                 (sentence == error.what() ? "" : std::string(" (") + error.what() + ")");
        print_line(line);
        // The program's own log too: a failed file's toast names no cause.
        common::log::get("ovra.records")->warn("{}", line);
        failure = QString::fromStdString(sentence.empty() ? std::string("Error processing") : sentence);
        reading = TaskReading{};
    }
    emit m_processor->result_signal(m_file_path, m_page_num, reading, failure);
}

std::string table_text(const Table& table) {
    return common::replace_all(documents::table_csv_text(table), "\r\n", "\n");
}

QStringList MainWindow::default_paths() {
    return {QStringLiteral("진료기록_2023.csv"), QStringLiteral("진료기록_2024.csv")};
}

MainWindow::MainWindow(const QStringList& pdf_paths, QWidget* parent) : QMainWindow(parent) {
    initUI(pdf_paths);
}

void MainWindow::initUI(const QStringList& pdf_paths) {
    m_start_time = QDateTime::currentDateTime();
    m_progress_bar = new QProgressBar(this);
    m_progress_bar->setRange(0, 100);
    m_file_label = new QLabel(QStringLiteral("처리할 파일 없음"), this);
    auto* layout = new QVBoxLayout;
    layout->addWidget(m_file_label);
    layout->addWidget(m_progress_bar);
    auto* central = new QWidget(this);
    central->setLayout(layout);
    setCentralWidget(central);

    m_pdf_paths = pdf_paths;
    m_pdf_processor = new PdfProcessor(m_pdf_paths, std::nullopt, this);
    connect(m_pdf_processor, &PdfProcessor::progress_signal, this, &MainWindow::update_progress);
    connect(m_pdf_processor, &PdfProcessor::file_progress_signal, this, &MainWindow::update_file_status);
    connect(m_pdf_processor, &PdfProcessor::file_finished_signal, this, &MainWindow::on_file_finished);
    connect(m_pdf_processor, &PdfProcessor::finished_signal, this, &MainWindow::on_finished);
    m_pdf_processor->start_extraction();
}

void MainWindow::update_progress(int value) {
    m_progress_bar->setValue(value);
}

void MainWindow::update_file_status(const QString& text) {
    m_file_label->setText(text);
}

void MainWindow::on_file_finished(const QString& path, const Table& table) {
    print_line("파일 " + path.toStdString() + " 처리 완료");
    std::cout << table_text(table) << std::flush;
}

void MainWindow::on_finished(const Table& table) {
    const qint64 ms = m_start_time.msecsTo(QDateTime::currentDateTime());
    const qint64 secs = ms / 1000, frac = ms % 1000;
    char buf[64];
    if (frac)
        std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld.%06lld", secs / 3600, (secs / 60) % 60, secs % 60,
                      frac * 1000);
    else
        std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", secs / 3600, (secs / 60) % 60, secs % 60);
    print_line(std::string("총 소요 시간: ") + buf);
    std::cout << table_text(table) << std::flush;
    m_file_label->setText(QStringLiteral("모든 파일 처리 완료!"));
    print_line("모든 파일과 페이지 처리 완료!");
}

}  // namespace ovra::features::records

// A table page as the customer pages will be: it asks for its rows, draws them with the kit's
// table and reports ready.
import { call, on, pageRenderReady } from "./js/bridge.js";
import { html, render } from "./js/preact.js";
import { DataTable } from "./js/ui/table.js";
import { formatWon } from "./js/format.js";

const COLUMNS = [
  { key: "name", label: "이름" },
  { key: "code", label: "고객번호", width: "7rem" },
  { key: "birth_date", label: "생년월일", type: "date", width: "8rem" },
  { key: "phone", label: "연락처", width: "9rem" },
  { key: "premium", label: "월 보험료", type: "number", format: formatWon, width: "9rem" },
  { key: "last_contact", label: "최근 연락", type: "date", width: "8rem" },
];

on("benchRows", (rows) => {
  render(
    html`<main class="ovra-page">
      <header class="ovra-page-header"><h1>고객 목록</h1></header>
      <${DataTable} columns=${COLUMNS} rows=${rows} rowKey="code" filterPlaceholder="이름, 연락처 검색" initialSort=${{ key: "name", direction: "asc" }} />
    </main>`,
    document.getElementById("app"),
  );
  pageRenderReady("table_bench");
});
call("getBenchRows");

// An AI answer as readable Korean sections, in whatever form it came: text with "##" headings
// and "-" lists, JSON (bare or in a code fence), or an object whose lists become lists. Also the
// Korean sentence for a failed AI request, so no raw HTTP or parser text reaches a planner.
import { html } from "../preact.js";

// Korean titles for the members AI answers use; other members keep their own name.
const LABELS = {
  summary: "요약",
  overall: "종합 의견",
  overview: "개요",
  items: "주요 항목",
  diseases: "주요 질환",
  disease: "질환",
  disease_name: "질환",
  name: "이름",
  title: "제목",
  comment: "의견",
  comments: "의견",
  reason: "사유",
  detail: "내용",
  details: "내용",
  description: "설명",
  note: "참고",
  notes: "참고",
  recommendation: "권고",
  recommendations: "권고 사항",
  advice: "조언",
  risk: "위험",
  risks: "위험 요인",
  risk_level: "위험도",
  risk_factors: "위험 요인",
  warnings: "주의 사항",
  cautions: "주의 사항",
  disclosure: "고지",
  must_disclose: "고지 필요",
  review: "검토 필요",
  medications: "약물",
  drugs: "약물",
  period: "기간",
  date: "날짜",
  code: "코드",
  verdict: "판정",
  status: "상태",
};
// The member that names a list item; its other members follow it.
const LEAD_KEYS = ["disease", "disease_name", "name", "title", "item", "drug", "drug_name", "label", "code"];
// Members whose value says everything without its title.
const PLAIN_KEYS = new Set(["comment", "comments", "reason", "detail", "details", "description", "note", "text", "summary"]);
const SUMMARY_KEYS = ["summary", "overall", "overview"];

const labelOf = (key) => LABELS[key] ?? String(key).replaceAll("_", " ");
const stripMarks = (line) => line.replace(/\*\*(.+?)\*\*/g, "$1").replace(/__(.+?)__/g, "$1").replace(/`([^`]*)`/g, "$1").trim();

function unfenced(text) {
  const fenced = /^```[a-zA-Z]*\s*\n?([\s\S]*?)\n?```\s*$/.exec(text.trim());
  return fenced ? fenced[1].trim() : text.trim();
}

// JSON text as a value; undefined when the text is no JSON object or list.
function jsonOf(text) {
  const body = unfenced(text);
  if (!/^[[{]/.test(body)) return undefined;
  try {
    return JSON.parse(body);
  } catch {
    return null; // looked like JSON and was not: never shown as it is
  }
}

function valueText(value) {
  if (value == null) return "";
  if (Array.isArray(value)) return value.map(valueText).filter(Boolean).join(", ");
  if (typeof value === "object") return itemText(value);
  if (typeof value === "boolean") return value ? "예" : "아니요";
  return stripMarks(String(value));
}

// One list item: its naming member first, then the others ("2형 당뇨병 — 최근 5년 내 지속 치료").
function itemText(item) {
  if (item == null || typeof item !== "object" || Array.isArray(item)) return valueText(item);
  const lead = LEAD_KEYS.find((key) => item[key] != null && typeof item[key] !== "object" && String(item[key]).trim());
  const rest = Object.entries(item)
    .filter(([key, value]) => key !== lead && valueText(value))
    .map(([key, value]) => (PLAIN_KEYS.has(key) ? valueText(value) : `${labelOf(key)}: ${valueText(value)}`));
  if (!lead) return rest.join(" · ");
  return rest.length ? `${valueText(item[lead])} — ${rest.join(" · ")}` : valueText(item[lead]);
}

// Text with headings, lists and paragraphs as sections of blocks.
function textSections(text) {
  const sections = [];
  let section = null;
  let paragraph = [];
  let list = null;
  const current = () => {
    if (!section) {
      section = { title: "", blocks: [] };
      sections.push(section);
    }
    return section;
  };
  const endParagraph = () => {
    if (paragraph.length) current().blocks.push({ kind: "paragraph", text: paragraph.join(" ") });
    paragraph = [];
  };
  const endList = () => {
    if (list) current().blocks.push(list);
    list = null;
  };
  for (const raw of String(text).replace(/\r\n?/g, "\n").split("\n")) {
    const line = raw.trim();
    const heading = /^#{1,6}\s+(.+)$/.exec(line) ?? /^\*\*([^*]+)\*\*:?$/.exec(line) ?? /^\[([^\]]+)\]$/.exec(line);
    const bullet = /^(?:[-*•·]|\d{1,2}[.)])\s+(.+)$/.exec(line);
    if (!line || /^```/.test(line)) {
      endParagraph();
      endList();
    } else if (heading) {
      endParagraph();
      endList();
      section = { title: stripMarks(heading[1]).replace(/:$/, ""), blocks: [] };
      sections.push(section);
    } else if (bullet) {
      endParagraph();
      if (!list) list = { kind: "list", items: [] };
      list.items.push(stripMarks(bullet[1]));
    } else {
      endList();
      paragraph.push(stripMarks(line));
    }
  }
  endParagraph();
  endList();
  return sections.filter((each) => each.title || each.blocks.length);
}

function blocksOf(value) {
  if (value == null) return [];
  if (Array.isArray(value)) {
    const items = value.map(itemText).filter(Boolean);
    return items.length ? [{ kind: "list", items }] : [];
  }
  if (typeof value === "object") {
    const items = Object.entries(value)
      .filter(([, each]) => valueText(each))
      .map(([key, each]) => `${labelOf(key)}: ${valueText(each)}`);
    return items.length ? [{ kind: "list", items }] : [];
  }
  if (typeof value === "string") {
    const inner = jsonOf(value);
    if (inner !== undefined) return inner === null ? [] : blocksOf(inner);
    return textSections(value).flatMap((each) => (each.title ? [{ kind: "paragraph", text: each.title }, ...each.blocks] : each.blocks));
  }
  return [{ kind: "paragraph", text: valueText(value) }];
}

function objectSections(value) {
  if (Array.isArray(value)) {
    const blocks = blocksOf(value);
    return blocks.length ? [{ title: "", blocks }] : [];
  }
  const keys = Object.keys(value);
  const ordered = [...SUMMARY_KEYS.filter((key) => keys.includes(key)), ...keys.filter((key) => !SUMMARY_KEYS.includes(key))];
  const sections = [];
  for (const key of ordered) {
    if (key === "raw_text") {
      sections.push(...aiSections(value[key]));
      continue;
    }
    const blocks = blocksOf(value[key]);
    if (blocks.length) sections.push({ title: labelOf(key), blocks });
  }
  return sections;
}

// The sections of an answer: [{title, blocks: [{kind: "paragraph", text} | {kind: "list", items}]}].
// An answer that looks like JSON but does not parse gives one section saying so.
export function aiSections(value) {
  if (value == null) return [];
  if (typeof value === "object") return objectSections(value);
  const text = String(value);
  if (!text.trim()) return [];
  const parsed = jsonOf(text);
  if (parsed === null) return [{ title: "", blocks: [{ kind: "paragraph", text: "AI 분석 결과를 읽을 수 없는 형식으로 받았습니다. 다시 시도해 주세요." }] }];
  if (parsed !== undefined) return aiSections(parsed);
  return textSections(unfenced(text));
}

// The sections as plain text (headings on their own line, "- " before list items).
export function aiAnswerText(sections) {
  return sections
    .map((section) =>
      [section.title ? `[${section.title}]` : "", ...section.blocks.flatMap((block) => (block.kind === "list" ? block.items.map((item) => `- ${item}`) : [block.text]))]
        .filter(Boolean)
        .join("\n"),
    )
    .join("\n\n");
}

export function AiAnswer({ value, empty = "AI 분석 결과가 없습니다." }) {
  const sections = aiSections(value);
  if (sections.length === 0) return html`<p class="muted ovra-ai-answer__empty">${empty}</p>`;
  return html`<div class="ovra-ai-answer">
    ${sections.map(
      (section, index) => html`<section class="ovra-ai-answer__section" key=${index}>
        ${section.title ? html`<h3 class="ovra-ai-answer__title">${section.title}</h3>` : null}
        ${section.blocks.map((block, at) =>
          block.kind === "list"
            ? html`<ul class="ovra-ai-answer__list" key=${at}>${block.items.map((item, n) => html`<li key=${n}>${item}</li>`)}</ul>`
            : html`<p class="ovra-ai-answer__text" key=${at}>${block.text}</p>`,
        )}
      </section>`,
    )}
  </div>`;
}

const RETRY_LATER = "잠시 후 다시 시도해 주세요.";

// A failed AI request in Korean: the server's status, a time-out, no connection, an answer that
// could not be read. A Korean sentence from the server is kept; raw HTTP text never is.
export function aiErrorText(error) {
  const raw = String(error ?? "").trim();
  const status = /^(\d{3})\s+(?:Client|Server)\s+Error/i.exec(raw)?.[1] ?? /^HTTP\s+(\d{3})/i.exec(raw)?.[1];
  const code = raw.toLowerCase();
  if (status === "401" || status === "403" || ["unauthorized", "forbidden", "token_revoked", "token_expired"].includes(code))
    return "로그인이 만료되었거나 권한이 없어 AI 분석을 받지 못했습니다. 다시 로그인한 뒤 시도해 주세요.";
  if (status === "429" || code === "rate_limited" || code === "quota_exceeded")
    return `AI 분석 요청이 많아 지금은 받을 수 없습니다. ${RETRY_LATER}`;
  if (status?.startsWith("4")) return `AI 분석 요청이 받아들여지지 않았습니다. ${RETRY_LATER}`;
  if (status || !raw || ["gemini_failed", "ai_failed", "server_error", "internal_error"].includes(code))
    return `AI 분석 서버에서 오류가 나 결과를 받지 못했습니다. ${RETRY_LATER}`;
  if (code.startsWith("ai_parse_failed") || code === "ai_empty_response")
    return "AI 분석 결과를 읽지 못했습니다. 다시 시도해 주세요.";
  if (code.startsWith("save_failed")) return "AI 분석 결과를 저장하지 못했습니다. 다시 시도해 주세요.";
  if (code === "ai_pending_orphaned_on_restart") return "프로그램이 다시 시작되어 AI 분석이 끝나지 않았습니다. 다시 시도해 주세요.";
  if (code === "timeout" || /timed?\s*-?out|time-out|시간 초과/.test(code))
    return `AI 분석 서버의 응답이 제한 시간 안에 오지 않았습니다. ${RETRY_LATER}`;
  if (/[가-힣]/.test(raw) && !/https?:|\{|</.test(raw)) return raw;
  return "AI 분석 서버에 연결하지 못했습니다. 인터넷 연결을 확인한 뒤 다시 시도해 주세요.";
}

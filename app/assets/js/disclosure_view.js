// What the disclosure page shows of a stored result, as plain data: verdicts per disease,
// the counts, the rules in words, the tables that could not be read and the AI state.

export const CRITERIA = [
  { id: "33155_general", label: "일반심사 33155" },
  { id: "3n5_simple", label: "3N5 간편심사" },
  { id: "impaired_risk_medical", label: "유병자 실손" },
  { id: "dementia_care_3555", label: "치매간병 / 355·5" },
];

export const VERDICTS = {
  must: { label: "고지 필요", badge: "ovra-badge--error", rank: 0 },
  review: { label: "검토 필요", badge: "ovra-badge--warning", rank: 1 },
  none: { label: "해당 없음", badge: "ovra-badge--success", rank: 2 },
};

const TABLE_LABELS = { basic: "기본진료내역", detail: "세부진료내역", prescription: "처방조제내역" };
const STATUS_LABELS = {
  missing: "파일이 없습니다",
  unreadable: "파일을 읽을 수 없습니다",
  undecryptable: "암호를 풀 수 없습니다",
  undecodable: "글자를 해석할 수 없습니다",
};

// Planner words for the kinds of review candidate whose engine texts carry the rule book's
// English terms; the stored result keeps the engine's texts.
const REVIEW_WORDS = {
  kcd_10_11_product_criteria: { nextAction: "상품별 고지 문구와 근거 문서를 확인한 뒤 해당 상품 기준에서만 고지 대상으로 판단" },
  medication_threshold_edge: { nextAction: "처방전·약국·같은 의료기관 기록으로 투약일수 근거 확인" },
  medication_anchor_missing: { reason: "약물 후보는 있으나 고지 기준 투약일수의 근거가 없음" },
  surgery_exclusion_conflict: {
    reason: "수술 후보였으나 제외 규칙에 따라 수술 근거에서 제외됨",
    nextAction: "공식 수가·고지 문구 기준으로 제외를 유지할지, 좁은 예외로 둘지 판단",
  },
  exam_review_candidate: {
    reason: "추가검사 근거는 아니지만 놓치지 않도록 정밀·기능·병리 검사를 검토할 후보",
    nextAction: "검사 내역과 결과를 확인한 뒤 고지 여부 판단",
  },
};

// The reason and the next step of a review candidate as the planner reads them.
export function reviewWords(item) {
  const words = REVIEW_WORDS[String(item?.type ?? "")] ?? {};
  return {
    reason: words.reason ?? String(item?.reason ?? ""),
    nextAction: words.nextAction ?? String(item?.next_action ?? ""),
  };
}

export function criteriaLabel(id) {
  return CRITERIA.find((each) => each.id === id)?.label ?? String(id ?? "");
}

export function stage1Of(result) {
  const list = result?.stage1;
  return Array.isArray(list) && list.length > 0 && list[0] && typeof list[0] === "object" ? list[0] : null;
}

// "5년_7일이상치료" -> {window: "5년", rule: "7일이상치료"}; a flag without a window keeps its words.
export function describeFlag(flag) {
  const text = String(flag ?? "");
  const match = /^(\d+(?:개월|년))_(.+)$/.exec(text);
  if (!match) return { window: "", rule: text.replaceAll("_", " ") };
  return { window: match[1], rule: match[2].replaceAll("_", " ") };
}

export function flagText(flag) {
  const { window, rule } = describeFlag(flag);
  return window ? `${window} 이내 ${rule}` : rule;
}

// The verdict of one disease: a flag makes it a must, a review candidate of its code a review.
export function verdictOf(disease, reviewCodes) {
  if (Array.isArray(disease?.disclosure_flags) && disease.disclosure_flags.length > 0) return "must";
  if (disease?.dental_surgery_needs_review || reviewCodes.has(String(disease?.code ?? ""))) return "review";
  return "none";
}

function surgeriesOf(disease) {
  const out = [];
  for (const window of ["3m", "1y", "2y", "5y"]) {
    const date = disease?.[`surgery_date_${window}`];
    const detail = disease?.[`surgery_detail_${window}`];
    if (date && !out.some((each) => each.date === date)) out.push({ date: String(date), detail: String(detail ?? "") });
  }
  return out;
}

// One row per disease, verdicts first, then the engine's order.
export function diseaseRows(stage1) {
  const diseases = Array.isArray(stage1?.diseases) ? stage1.diseases : [];
  const candidates = Array.isArray(stage1?.review_candidates) ? stage1.review_candidates : [];
  const reviewCodes = new Set(candidates.map((each) => String(each?.code ?? "")).filter(Boolean));
  const rows = diseases.map((disease, index) => ({
    index,
    code: String(disease?.code ?? ""),
    name: String(disease?.name ?? ""),
    category: String(disease?.category ?? ""),
    verdict: verdictOf(disease, reviewCodes),
    flags: (Array.isArray(disease?.disclosure_flags) ? disease.disclosure_flags : []).map(String),
    visitDays5y: Number(disease?.visit_days_5y ?? 0),
    visitDays2y: Number(disease?.visit_days_2y ?? 0),
    medDays5y: Number(disease?.med_days_5y ?? 0),
    firstDate: String(disease?.first_date ?? ""),
    lastDate: String(disease?.last_date ?? ""),
    surgeries: surgeriesOf(disease),
    medications: (Array.isArray(disease?.matched_medications) ? disease.matched_medications : [])
      .map((med) => String(med?.name ?? med?.drug_name ?? med ?? ""))
      .filter(Boolean),
    minor: !["critical", "chronic", "significant"].includes(String(disease?.category ?? "")),
  }));
  rows.sort((a, b) => VERDICTS[a.verdict].rank - VERDICTS[b.verdict].rank || a.index - b.index);
  return rows;
}

export function countsOf(rows) {
  const counts = { must: 0, review: 0, none: 0 };
  for (const row of rows) counts[row.verdict] += 1;
  return counts;
}

// The tables the engine could not read, as sentences; empty when every table was read.
export function loadWarnings(stage1) {
  const status = stage1?.load_status;
  if (!status || typeof status !== "object") return [];
  const out = [];
  for (const key of ["basic", "detail", "prescription"]) {
    const entry = status[key];
    if (!entry || typeof entry !== "object" || entry.status === "ok") continue;
    const reason = STATUS_LABELS[entry.status] ?? `읽지 못했습니다 (${entry.status})`;
    out.push(`${TABLE_LABELS[key]}: ${reason}${entry.file ? ` (${entry.file})` : ""}`);
  }
  return out;
}

// "pending" | "failed" | "stale" | "done" | "none".
export function aiStateOf(result) {
  if (!result) return "none";
  if (result.ai_pending) return "pending";
  if (result.ai_failed) return "failed";
  if (result.ai_stale) return "stale";
  if (result.stage2 !== null && result.stage2 !== undefined) return "done";
  return "none";
}

export function summaryText(person, criteria, rows) {
  const counts = countsOf(rows);
  const must = rows.filter((row) => row.verdict === "must").map((row) => `${row.name}(${row.code})`);
  return [
    `${person} · ${criteriaLabel(criteria)}`,
    `고지 필요 ${counts.must}건, 검토 필요 ${counts.review}건, 해당 없음 ${counts.none}건`,
    must.length ? `고지 필요: ${must.join(", ")}` : "고지 필요 질환이 없습니다.",
  ].join("\n");
}

export function detailText(rows) {
  return rows
    .map((row) => `${VERDICTS[row.verdict].label} | ${row.code} ${row.name} | ${row.flags.map(flagText).join(", ") || "-"} | 내원 ${row.visitDays5y}일 | 투약 ${row.medDays5y}일`)
    .join("\n");
}

// Korean text forms of dates and numbers, and the text order of the program.

export const WEEKDAYS = ["일", "월", "화", "수", "목", "금", "토"];

const DATE_TEXT = /^(\d{4})[-.](\d{1,2})[-.](\d{1,2})(?:$|[ T])/;

// A Date from a Date, "YYYY-MM-DD" (local day, never shifted by the time zone), or a number.
export function toDate(value) {
  if (value instanceof Date) return Number.isNaN(value.getTime()) ? null : value;
  if (typeof value === "number") return new Date(value);
  if (typeof value !== "string") return null;
  const match = DATE_TEXT.exec(value.trim());
  if (!match) return null;
  const [year, month, day] = [Number(match[1]), Number(match[2]), Number(match[3])];
  const date = new Date(year, month - 1, day);
  if (date.getFullYear() !== year || date.getMonth() !== month - 1 || date.getDate() !== day) return null;
  return date;
}

// True for a 24-hour time written "HH:MM" ("09:30", "23:59").
export function isValidTime(text) {
  return typeof text === "string" && /^([01]\d|2[0-3]):[0-5]\d$/.test(text.trim());
}

// True for a real calendar date written "YYYY-MM-DD".
export function isValidDate(text) {
  return typeof text === "string" && /^\d{4}-\d{2}-\d{2}$/.test(text.trim()) && toDate(text) !== null;
}

const pad = (n) => String(n).padStart(2, "0");

// "2026-03-01" of a Date (local day).
export function dateKey(date) {
  return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}`;
}

// "2026-03-01": the form used in tables. Unreadable input comes back as it was.
export function formatDate(value) {
  const date = toDate(value);
  if (!date) return value == null ? "" : String(value);
  return dateKey(date);
}

// "2026년 3월 1일 (일)": the form used in headings.
export function formatDateLong(value, { weekday = true } = {}) {
  const date = toDate(value);
  if (!date) return value == null ? "" : String(value);
  const text = `${date.getFullYear()}년 ${date.getMonth() + 1}월 ${date.getDate()}일`;
  return weekday ? `${text} (${WEEKDAYS[date.getDay()]})` : text;
}

// "1,234,000": whole numbers with thousands separators; anything else as text.
export function formatNumber(value) {
  const number = typeof value === "number" ? value : Number(String(value ?? "").replaceAll(",", ""));
  if (value === "" || value == null || !Number.isFinite(number)) return value == null ? "" : String(value);
  const [whole, fraction] = String(Math.abs(number)).split(".");
  const grouped = whole.replace(/\B(?=(\d{3})+(?!\d))/g, ",");
  return `${number < 0 ? "-" : ""}${grouped}${fraction ? `.${fraction}` : ""}`;
}

// "1,234,000원".
export function formatWon(value) {
  const text = formatNumber(value);
  return text === "" ? "" : `${text}원`;
}

// An amount short enough for a chart's axis: "4,000만", "1.2억", "12.5만", "5,000" (no unit).
export function formatWonShort(value) {
  const number = Number(value) || 0;
  const sign = number < 0 ? "-" : "";
  const size = Math.abs(number);
  const tenths = (part) => formatNumber(Math.round(part * 10) / 10);
  if (size >= 1e8) return `${sign}${tenths(size / 1e8)}억`;
  if (size >= 1e4) return `${sign}${tenths(size / 1e4)}만`;
  return `${sign}${formatNumber(size)}`;
}

// Text order by code point (never the locale's): "Zed" < "apple" < "가람" < "나래".
export function compareCodePoints(a, b) {
  const left = String(a);
  const right = String(b);
  const length = Math.min(left.length, right.length);
  for (let i = 0; i < length; i += 1) {
    const x = left.charCodeAt(i);
    const y = right.charCodeAt(i);
    if (x === y) continue;
    // UTF-16 order differs from code-point order only where a surrogate meets U+E000..U+FFFF.
    const xs = x >= 0xd800 && x <= 0xdfff;
    const ys = y >= 0xd800 && y <= 0xdfff;
    if (xs !== ys) return xs ? 1 : -1;
    return x < y ? -1 : 1;
  }
  return left.length - right.length;
}

// The word with the particle that fits its last syllable: withParticle("이름", "을", "를") is
// "이름을", withParticle("메모", "은", "는") is "메모는"; after a non-Hangul ending both are shown.
export function withParticle(word, afterConsonant, afterVowel) {
  const text = String(word);
  const last = text.charCodeAt(text.length - 1);
  if (last >= 0xac00 && last <= 0xd7a3) return `${text}${(last - 0xac00) % 28 === 0 ? afterVowel : afterConsonant}`;
  return `${text}${afterConsonant}(${afterVowel})`;
}

const BIRTH_FORMS = [
  /^(\d{4})\s*[-./]\s*(\d{1,2})\s*[-./]\s*(\d{1,2})\s*\.?$/, // 1983-07-21, 1983.7.21, 1983. 07. 21.
  /^(\d{4})\s*년\s*(\d{1,2})\s*월\s*(\d{1,2})\s*일?$/, // 1983년 7월 21일
  /^(\d{4})(\d{2})(\d{2})$/, // 19830721
];

// The eight digits ("19830721") that protected record files take as their password, from a
// birth date as planners type it (1983-07-21, 1983.07.21, 19830721, 830721 ...). Six digits
// take the century of `known` (the register's birth date) when there is one, else the latest
// century that does not put the day in the future. "" when the text is no calendar date.
export function birthDigits(value, known = "") {
  const typed = String(value ?? "").trim();
  let parts = null;
  for (const form of BIRTH_FORMS) {
    const match = form.exec(typed);
    if (match) {
      parts = match.slice(1, 4);
      break;
    }
  }
  const short = /^(\d{2})(\d{2})(\d{2})$/.exec(typed);
  if (!parts && short) {
    const stored = birthDigits(known);
    const now = new Date();
    let century = stored ? stored.slice(0, 2) : String(Math.floor(now.getFullYear() / 100));
    const day = toDate(`${century}${short[1]}-${short[2]}-${short[3]}`);
    if (!stored && day && day > now) century = String(Number(century) - 1);
    parts = [`${century}${short[1]}`, short[2], short[3]];
  }
  if (!parts) return "";
  const date = toDate(`${parts[0]}-${parts[1]}-${parts[2]}`);
  if (!date) return "";
  return `${date.getFullYear()}${pad(date.getMonth() + 1)}${pad(date.getDate())}`;
}

// Words of record file names that are no person's name.
const RECORD_WORDS = /진료|처방|조제|투약|내역|정보|기록|기본|세부|보장|분석|의료|병원|약국|건강|보험|업로드|진단|소견/;

// The person a record file's name is for ("[12] 김민준 기본진료내역.pdf", "김민준_세부진료정보.pdf"),
// or "" when the name names nobody: the first word (after a bracketed code) when it is two to
// five Hangul syllables and no record word.
export function personInFileName(fileName) {
  const stem = String(fileName ?? "").trim().replace(/^.*[\\/]/, "").replace(/\.[^.]*$/, "");
  const word = stem.replace(/^\[[^\]]*\]\s*/, "").split(/[\s_\-()]+/).find(Boolean) ?? "";
  return /^[\uac00-\ud7a3]{2,5}$/.test(word) && !RECORD_WORDS.test(word) ? word : "";
}

// The words of a refused workbook's reason code; any other reason comes as a sentence already.
const SKIPPED_REASONS = {
  password: "생년월일(비밀번호)이 맞지 않음",
  dependency: "읽을 수 있는 프로그램이 없음",
  format: "투약이력 파일 형식이 아님",
};

// "a.xlsx (생년월일(비밀번호)이 맞지 않음), b.xls (투약이력 파일 형식이 아님)": the files an
// import left out ({name, reason}) by name and reason.
export function skippedFilesText(skipped) {
  return (Array.isArray(skipped) ? skipped : [])
    .map((file) => {
      const code = String(file?.reason ?? "").trim();
      const reason = Object.hasOwn(SKIPPED_REASONS, code) ? SKIPPED_REASONS[code] : code;
      const name = String(file?.name ?? file?.file ?? "").trim() || "이름 없는 파일";
      return reason ? `${name} (${reason})` : name;
    })
    .join(", ");
}

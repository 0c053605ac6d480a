// The page keys of the program with their Korean names, in sidebar order. A page appears in
// the navigation once its page file ("<key>.html") exists beside the sidebar.

export const PAGES = [
  { key: "dashboard", label: "대시보드", icon: "home", group: "" },
  { key: "customers", label: "고객 관리", icon: "users", group: "고객" },
  { key: "schedules", label: "일정", icon: "calendar", group: "고객" },
  { key: "activities", label: "영업 활동", icon: "briefcase", group: "고객" },
  { key: "notifications", label: "알림", icon: "bell", group: "고객" },
  { key: "records", label: "진료기록", icon: "file", group: "분석" },
  { key: "disclosure_analysis", label: "고지의무 분석", icon: "shield", group: "분석" },
  { key: "insurance", label: "보장분석", icon: "umbrella", group: "분석" },
  { key: "integrated_analysis", label: "통합 분석", icon: "layers", group: "분석" },
  { key: "ai_analysis", label: "AI 병력 분석", icon: "sparkles", group: "분석" },
  { key: "pams", label: "실적 관리", icon: "chart", group: "실적" },
  { key: "ad_remote", label: "광고 리모콘", icon: "megaphone", group: "", bottom: true, admin: true },
  // Entries the window opens itself (no page file): the support window and the manual.
  { key: "support_center", label: "1:1 문의", icon: "message", group: "", bottom: true, action: true },
  { key: "manual", label: "사용 설명서", icon: "book", group: "", bottom: true, action: true },
  { key: "settings", label: "설정", icon: "sliders", group: "", bottom: true },
  // Opened from the sidebar's account row rather than from a menu item of its own.
  { key: "account", label: "내 계정", icon: "user", group: "", account: true },
];

// The name a shortcut the planner added goes by until they name it: "custom_4" is the stored
// key, not a word for the menu.
export function shortcutName(key) {
  const added = /^custom_(\d+)$/.exec(key);
  return added ? `단축키 ${added[1]}` : key;
}

export function pageOf(key) {
  return PAGES.find((page) => page.key === key) ?? null;
}

function fileExists(url) {
  return new Promise((resolve) => {
    const request = new XMLHttpRequest();
    request.open("GET", url);
    request.onload = () => resolve(request.status === 0 || (request.status >= 200 && request.status < 300));
    request.onerror = () => resolve(false);
    request.send();
  });
}

// The keys (of `keys`, or of every page) whose page file exists, as a Set. The dashboard is
// the fallback of every missing page, so it always counts as present.
export async function availablePages(keys = PAGES.map((page) => page.key), base = document.baseURI) {
  const found = await Promise.all(
    keys.map(async (key) => (key === "dashboard" || (await fileExists(new URL(`${key}.html`, base).href)) ? key : null)),
  );
  return new Set(found.filter(Boolean));
}

// A quick button of the dashboard opens its page with the page's add form open: the ask waits
// in the pages' shared storage until that page takes it, at its start or when next shown.
const ASKED_FORM_KEY = "ovra_quick_action_form";

export function askForAddForm(page) {
  try {
    window.localStorage.setItem(ASKED_FORM_KEY, String(page));
  } catch {
    // Without storage the page opens as it is.
  }
}

// True once for the page the last ask was for; the ask is gone then.
export function takeAddFormAsk(page) {
  try {
    if (window.localStorage.getItem(ASKED_FORM_KEY) !== page) return false;
    window.localStorage.removeItem(ASKED_FORM_KEY);
    return true;
  } catch {
    return false;
  }
}

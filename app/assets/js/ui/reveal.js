// Whatever a click opens comes into view: a form or a detail pane placed below the visible part
// of a page (a 768-pixel screen, a larger font scale) is scrolled to when it appears, so that a
// click never seems to do nothing.
import { useEffect, useRef } from "../preact.js";

// A ref for the element to show; it is scrolled into view once it is drawn and again whenever
// one of `keys` changes (another row's details in the same pane).
export function useRevealed(keys = []) {
  const ref = useRef(null);
  useEffect(() => {
    const element = ref.current;
    if (element && typeof element.scrollIntoView === "function") element.scrollIntoView({ block: "nearest" });
  }, keys);
  return ref;
}

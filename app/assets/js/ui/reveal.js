// Whatever a click opens comes into view: a form or a detail pane placed below the visible part
// of a page (a 768-pixel screen, a larger font scale) is scrolled to when it appears, so that a
// click never seems to do nothing.
import { useEffect, useRef } from "../preact.js";

// A ref for the element to show; it is scrolled into view once it is drawn and again whenever
// one of `keys` changes (another row's details in the same pane).
// When the element goes (a form sent or cancelled), the page is put back where it stood before
// the element came, so that its title and header buttons are not left scrolled away.
// With `reveal` off the element is drawn where it falls (a new customer's details below the
// list, which stays in view with the new row).
export function useRevealed(keys = [], reveal = true) {
  const ref = useRef(null);
  useEffect(() => {
    const places = [];
    for (let node = ref.current?.parentElement; node; node = node.parentElement) places.push([node, node.scrollTop]);
    return () => {
      for (const [node, top] of places) if (node.isConnected) node.scrollTop = top;
    };
  }, []);
  useEffect(() => {
    const element = ref.current;
    if (!reveal || !element || typeof element.scrollIntoView !== "function") return;
    // Begun in the upper half of the window, it is in view: scrolling it "nearest" would only
    // push the page's title and header buttons out of view for its last lines.
    const box = element.getBoundingClientRect();
    if (box.top >= 0 && box.top < window.innerHeight / 2) return;
    element.scrollIntoView({ block: "nearest" });
  }, keys);
  return ref;
}

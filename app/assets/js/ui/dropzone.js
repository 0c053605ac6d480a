// A file drop area: dropped (or chosen) files reach the page as [{name, content_base64}],
// the shape the bridge slots take in their files_json parameter.
import { html, useRef, useState } from "../preact.js";
import { Icon } from "./icons.js";
import { showToast } from "./toast.js";

// The most a file may weigh; the native side refuses more, but only after the whole file has
// crossed the bridge, so the page refuses it before reading a byte.
export const MAX_FILE_BYTES = 50 * 1024 * 1024;

function readAsBase64(file) {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => {
      const url = String(reader.result);
      resolve({ name: file.name, content_base64: url.slice(url.indexOf(",") + 1) });
    };
    reader.onerror = () => reject(reader.error);
    reader.readAsDataURL(file);
  });
}

function accepted(file, accept) {
  if (!accept?.length) return true;
  const name = file.name.toLowerCase();
  return accept.some((extension) => name.endsWith(extension.toLowerCase()));
}

// Reads files into {name, content_base64} items; files of other kinds are set aside, files over
// MAX_FILE_BYTES are refused at once with a toast and never read.
export async function readFiles(files, accept) {
  const list = Array.from(files ?? []);
  const oversized = list.filter((file) => accepted(file, accept) && file.size > MAX_FILE_BYTES).map((file) => file.name);
  if (oversized.length) showToast(`${oversized.join(", ")} 파일이 너무 큽니다. 50MB 이하의 파일만 올릴 수 있습니다.`, "error");
  const items = await Promise.all(list.filter((file) => accepted(file, accept) && file.size <= MAX_FILE_BYTES).map(readAsBase64));
  const rejected = list.filter((file) => !accepted(file, accept)).map((file) => file.name);
  return { items, rejected };
}

// onFiles(items, rejectedNames). `accept` lists extensions (".pdf"); `onBrowse` replaces the
// browser's file chooser with the page's own (a native dialog slot).
export function DropZone({ onFiles, accept = [], title = "파일을 여기로 끌어다 놓으세요", hint, browseLabel = "파일 선택", onBrowse, disabled = false }) {
  const [over, setOver] = useState(false);
  const input = useRef(null);
  const deliver = async (files) => {
    const { items, rejected } = await readFiles(files, accept);
    onFiles?.(items, rejected);
  };
  const onDragOver = (event) => {
    if (disabled) return;
    event.preventDefault();
    setOver(true);
  };
  const onDrop = (event) => {
    event.preventDefault();
    setOver(false);
    if (!disabled) deliver(event.dataTransfer?.files);
  };
  const browse = () => (onBrowse ? onBrowse() : input.current?.click());
  return html`<div
    class=${`ovra-dropzone${over ? " is-over" : ""}`}
    onDragEnter=${onDragOver}
    onDragOver=${onDragOver}
    onDragLeave=${(event) => {
      // Leaving for a child of the zone is not leaving the zone.
      if (!event.currentTarget.contains(event.relatedTarget)) setOver(false);
    }}
    onDrop=${onDrop}
  >
    <${Icon} name="upload" />
    <div class="ovra-dropzone__title">${title}</div>
    ${hint ? html`<div class="ovra-dropzone__hint">${hint}</div>` : null}
    <button type="button" class="ovra-button" disabled=${disabled} onClick=${browse}>${browseLabel}</button>
    <input
      type="file"
      hidden
      multiple
      ref=${input}
      accept=${accept.join(",")}
      onChange=${(event) => {
        deliver(event.currentTarget.files);
        event.currentTarget.value = "";
      }}
    />
  </div>`;
}

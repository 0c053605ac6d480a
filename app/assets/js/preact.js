// Preact with htm from the vendored copy: pages and UI modules import it from here only.
export * from "../vendor/htm/preact/standalone.module.js";

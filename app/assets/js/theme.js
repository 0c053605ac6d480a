// Loaded as a classic script in every page's <head>, before the style sheet is used, so the
// first paint already has the user's theme and font scale (the native view behind the page
// carries the same background, so no page flashes).
(function () {
  "use strict";
  var THEMES = ["original", "dark", "light"];
  var SCALES = ["100", "110", "125"];
  var THEME_KEY = "ovra_theme";
  var SCALE_KEY = "ovra_font_scale";
  var root = document.documentElement;

  function read(key) {
    try {
      return window.localStorage.getItem(key);
    } catch (error) {
      return null;
    }
  }

  function write(key, value) {
    try {
      if (window.localStorage.getItem(key) !== value) window.localStorage.setItem(key, value);
    } catch (error) {
      // Storage can be unavailable (private profiles); the page still works at the defaults.
    }
  }

  function normalizeTheme(value) {
    var theme = String(value == null ? "" : value).trim().toLowerCase();
    return THEMES.indexOf(theme) >= 0 ? theme : "original";
  }

  function readFontScale() {
    var value = String(read(SCALE_KEY) || "100").trim();
    return SCALES.indexOf(value) >= 0 ? value : "100";
  }

  function applyTheme(value) {
    var theme = normalizeTheme(value);
    root.setAttribute("data-theme", theme);
    return theme;
  }

  // The native side runs "applyFontScale()" in every view when the stored scale changes.
  function applyFontScale() {
    var scale = readFontScale();
    if (root.getAttribute("data-font-scale") !== scale) {
      root.setAttribute("data-font-scale", scale);
    }
    window.dispatchEvent(new CustomEvent("ovra:fontscale", { detail: { scale: scale } }));
    return scale;
  }

  // Settings from "appSettings"/"appSettingsUpdated": theme now and for the next page loads,
  // and the font scale through local storage, which the native side polls.
  function applySettings(settings) {
    if (!settings || typeof settings !== "object") return;
    if (typeof settings.theme === "string") {
      write(THEME_KEY, applyTheme(settings.theme));
    }
    var scale = settings.font_scale == null ? "" : String(settings.font_scale).trim();
    if (SCALES.indexOf(scale) >= 0) {
      write(SCALE_KEY, scale);
      applyFontScale();
    }
  }

  // The theme and scale stored by another page (the sidebar takes them from the settings
  // file after every login): applied here too.
  function refresh() {
    if (root.getAttribute("data-theme") !== normalizeTheme(read(THEME_KEY))) applyTheme(read(THEME_KEY));
    if (root.getAttribute("data-font-scale") !== readFontScale()) applyFontScale();
  }

  window.addEventListener("storage", function (event) {
    if (event.key === null || event.key === THEME_KEY || event.key === SCALE_KEY) refresh();
  });

  window.applyFontScale = applyFontScale;
  window.OvraTheme = {
    applyTheme: applyTheme,
    applySettings: applySettings,
    applyFontScale: applyFontScale,
    readFontScale: readFontScale,
    refresh: refresh,
    current: function () {
      return root.getAttribute("data-theme") || "original";
    },
  };
  applyTheme(read(THEME_KEY));
  root.setAttribute("data-font-scale", readFontScale());
})();

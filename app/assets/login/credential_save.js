// Run by the login window in the server's login page after every load: marks the page's own
// login requests and social-login links as coming from the desktop client, and adds the
// "remember ID and password" row that reports to the window's "loginCredentialsBridge".
(function () {
  "use strict";
  if (window.__ovraCredentialSaveInstalled) {
    return;
  }
  window.__ovraCredentialSaveInstalled = true;

  var CLIENT_TYPE = "desktop";
  var LOGIN_PATH = "/api/auth/login";
  var SOCIAL_PATH = /^\/api\/oauth\/(google|kakao|naver)\/redirect$/;
  var CHANNEL_SCRIPT = "qrc:///qtwebchannel/qwebchannel.js";
  var ID_SELECTORS = [
    "input[name='login_id']",
    "input[name='username']",
    "input[name='userId']",
    "input[name='userid']",
    "input[id='login_id']",
    "input[id='username']",
    "input[id='userId']",
    "input[id='userid']",
    "input[type='email']",
    "input[autocomplete='username']",
    "input[type='text']",
  ].join(",");
  var PASSWORD_SELECTORS = "input[type='password'],input[name='password'],input[id='password']";

  function resolve(url) {
    try {
      return new URL(String(url), document.baseURI);
    } catch (e) {
      return null;
    }
  }
  function isLoginRequest(url) {
    var resolved = resolve(url);
    return resolved !== null && resolved.pathname === LOGIN_PATH;
  }
  function isSocialRedirect(url) {
    var resolved = resolve(url);
    return resolved !== null && SOCIAL_PATH.test(resolved.pathname);
  }
  function markUrl(url) {
    var resolved = resolve(url);
    if (resolved === null) {
      return url;
    }
    resolved.searchParams.set("client_type", CLIENT_TYPE);
    return resolved.toString();
  }

  function markForm(form) {
    var field = form.querySelector("input[name='client_type']");
    if (!field) {
      field = document.createElement("input");
      field.type = "hidden";
      field.name = "client_type";
      form.appendChild(field);
    }
    field.value = CLIENT_TYPE;
  }

  function isJsonObjectText(body) {
    if (typeof body !== "string" || body === "") {
      return null;
    }
    try {
      var parsed = JSON.parse(body);
      return parsed !== null && typeof parsed === "object" && !Array.isArray(parsed) ? parsed : null;
    } catch (e) {
      return null;
    }
  }
  function isFieldBody(body) {
    return (
      (typeof FormData !== "undefined" && body instanceof FormData) ||
      (typeof URLSearchParams !== "undefined" && body instanceof URLSearchParams)
    );
  }
  function withJsonType(headers) {
    var result = new Headers(headers || {});
    if (!result.has("Content-Type")) {
      result.set("Content-Type", "application/json");
    }
    return result;
  }

  function patchFetch() {
    if (typeof window.fetch !== "function" || window.__ovraClientTypeFetchPatched) {
      return;
    }
    window.__ovraClientTypeFetchPatched = true;
    var pageFetch = window.fetch;
    window.fetch = function (input, options) {
      var requestUrl = typeof input === "string" ? input : input && input.url ? input.url : "";
      var target = input;
      if (isSocialRedirect(requestUrl)) {
        target = typeof input === "string" ? markUrl(input) : new Request(markUrl(requestUrl), input);
      }
      var finalOptions = options;
      if (isLoginRequest(requestUrl)) {
        finalOptions = Object.assign({}, options || {});
        var body = finalOptions.body;
        var parsed = isJsonObjectText(body);
        if (parsed !== null) {
          parsed.client_type = CLIENT_TYPE;
          finalOptions.body = JSON.stringify(parsed);
          finalOptions.headers = withJsonType(finalOptions.headers);
        } else if (isFieldBody(body)) {
          body.set("client_type", CLIENT_TYPE);
        } else if (body == null || body === "") {
          finalOptions.body = JSON.stringify({ client_type: CLIENT_TYPE });
          finalOptions.headers = withJsonType(finalOptions.headers);
        }
      }
      return pageFetch.call(this, target, finalOptions);
    };
  }

  function patchXhr() {
    if (typeof window.XMLHttpRequest !== "function" || window.__ovraClientTypeXhrPatched) {
      return;
    }
    window.__ovraClientTypeXhrPatched = true;
    var PageXhr = window.XMLHttpRequest;
    var Replacement = function () {
      var request = new PageXhr();
      var pageOpen = request.open;
      var pageSend = request.send;
      var requestUrl = "";
      request.open = function () {
        var args = Array.prototype.slice.call(arguments);
        requestUrl = String(args[1]);
        if (isSocialRedirect(requestUrl)) {
          args[1] = markUrl(requestUrl);
        }
        return pageOpen.apply(request, args);
      };
      request.send = function (body) {
        var finalBody = body;
        if (isLoginRequest(requestUrl)) {
          var parsed = isJsonObjectText(body);
          if (parsed !== null) {
            parsed.client_type = CLIENT_TYPE;
            finalBody = JSON.stringify(parsed);
          } else if (isFieldBody(body)) {
            body.set("client_type", CLIENT_TYPE);
          }
        }
        return pageSend.call(request, finalBody);
      };
      return request;
    };
    Replacement.prototype = PageXhr.prototype;
    window.XMLHttpRequest = Replacement;
  }

  function installMarking() {
    Array.prototype.forEach.call(document.forms, markForm);
    Array.prototype.forEach.call(document.querySelectorAll("a[href]"), function (link) {
      var href = link.getAttribute("href");
      if (isSocialRedirect(href)) {
        link.setAttribute("href", markUrl(href));
      }
    });
    patchFetch();
    patchXhr();
  }

  function idField() {
    return document.querySelector(ID_SELECTORS);
  }
  function passwordField() {
    return document.querySelector(PASSWORD_SELECTORS);
  }
  function rememberBox() {
    return document.getElementById("ovraRememberAccount");
  }

  function addRememberRow() {
    var password = passwordField();
    if (!password || rememberBox()) {
      return;
    }
    var form = password.closest("form");
    if (form) {
      markForm(form);
    }
    var row = document.createElement("label");
    row.id = "ovraRememberAccountRow";
    row.style.cssText =
      "display:flex;align-items:center;gap:8px;margin:12px 0;font-size:13px;color:#4b5563;cursor:pointer;";
    var box = document.createElement("input");
    box.type = "checkbox";
    box.id = "ovraRememberAccount";
    box.style.cssText = "width:16px;height:16px;accent-color:#2563eb;";
    var caption = document.createElement("span");
    caption.textContent = "아이디/비밀번호 저장";
    row.appendChild(box);
    row.appendChild(document.createTextNode(" "));
    row.appendChild(caption);
    var anchor = password.closest(".form-group,.field,.input-wrap,div") || password.parentElement;
    if (anchor && anchor.parentNode) {
      anchor.parentNode.insertBefore(row, anchor.nextSibling);
    }
  }

  function collectDraft() {
    var id = idField();
    var password = passwordField();
    var box = rememberBox();
    return JSON.stringify({
      username: id ? id.value : "",
      password: password ? password.value : "",
      remember: Boolean(box && box.checked),
    });
  }
  function reportDraft() {
    if (!window.__ovraCredentialBridge) {
      return;
    }
    window.__ovraCredentialBridge.updateCredentialDraft(collectDraft());
  }

  function applySaved(record) {
    addRememberRow();
    if (record && record.remember === true) {
      var id = idField();
      var password = passwordField();
      var box = rememberBox();
      if (id && record.username) {
        id.value = record.username;
      }
      if (password && record.password) {
        password.value = record.password;
      }
      if (box) {
        box.checked = true;
      }
    }
    reportDraft();
  }

  function onEvent(event) {
    installMarking();
    var box = rememberBox();
    if (event.type === "change" && box && event.target === box && !box.checked && window.__ovraCredentialBridge) {
      window.__ovraCredentialBridge.clearSavedCredentials();
    }
    setTimeout(reportDraft, 0);
  }

  function connectChannel() {
    installMarking();
    if (typeof qt === "undefined" || !qt.webChannelTransport) {
      return;
    }
    new QWebChannel(qt.webChannelTransport, function (channel) {
      var bridge = channel.objects.loginCredentialsBridge;
      window.__ovraCredentialBridge = bridge;
      bridge.savedCredentialsReady.connect(function (text) {
        var record;
        try {
          record = text ? JSON.parse(text) : {};
        } catch (e) {
          record = {};
        }
        applySaved(record);
      });
      addRememberRow();
      installMarking();
      ["input", "change", "submit", "click"].forEach(function (name) {
        document.addEventListener(name, onEvent, true);
      });
      bridge.requestSavedCredentials();
    });
  }

  if (typeof QWebChannel === "undefined") {
    var loader = document.createElement("script");
    loader.src = CHANNEL_SCRIPT;
    loader.onload = connectChannel;
    document.head.appendChild(loader);
  } else {
    connectChannel();
  }
  installMarking();
})();

// Evaluates an expression in a page of the running program over the DevTools protocol
// until it gives a true-valued answer, then prints that answer as JSON.
//   node cdp.mjs <port> <part of the page address> <expression | @file> [time-out ms]
import fs from 'node:fs';
import WebSocket from 'ws';

const [port, urlPart, expressionArgument, timeoutText] = process.argv.slice(2);
// A long expression (files to drop) comes in a file.
const expression = expressionArgument.startsWith('@') ? fs.readFileSync(expressionArgument.slice(1), 'utf8') : expressionArgument;
const deadline = Date.now() + Number(timeoutText || 30000);

function pause(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

async function findTarget() {
  while (Date.now() < deadline) {
    try {
      const response = await fetch(`http://127.0.0.1:${port}/json`);
      const targets = await response.json();
      const target = targets.find((t) => t.type === "page" && t.url.includes(urlPart));
      if (target) return target;
    } catch {
      // The program is still starting.
    }
    await pause(100);
  }
  throw new Error(`no page whose address holds ${urlPart}`);
}

// One evaluation; fails when the page's connection closes first (the page navigated away).
function evaluate(socket, id) {
  return new Promise((resolve, reject) => {
    const onMessage = (event) => {
      const message = JSON.parse(String(event.data));
      if (message.id !== id) return;
      done();
      if (message.error) reject(new Error(message.error.message));
      else resolve(message.result.result.value);
    };
    const onClose = () => {
      done();
      reject(new Error("connection closed"));
    };
    const done = () => {
      socket.removeEventListener("message", onMessage);
      socket.removeEventListener("close", onClose);
    };
    socket.addEventListener("message", onMessage);
    socket.addEventListener("close", onClose);
    socket.send(JSON.stringify({ id, method: "Runtime.evaluate", params: { expression, returnByValue: true } }));
  });
}

async function connect(target) {
  const socket = new WebSocket(target.webSocketDebuggerUrl);
  await new Promise((resolve, reject) => {
    socket.addEventListener("open", resolve, { once: true });
    socket.addEventListener("error", reject, { once: true });
    socket.addEventListener("close", reject, { once: true });
  });
  return socket;
}

let value;
let id = 0;
// Reconnects when the page's target goes away (a navigation may replace it).
while (!value && Date.now() < deadline) {
  let socket;
  try {
    socket = await connect(await findTarget());
    while (Date.now() < deadline && socket.readyState === WebSocket.OPEN) {
      id += 1;
      try {
        value = await evaluate(socket, id);
      } catch {
        value = undefined;
      }
      if (value) break;
      await pause(100);
    }
  } catch (error) {
    if (Date.now() >= deadline) process.stderr.write(String(error));
    await pause(100);
  } finally {
    if (socket) socket.close();
  }
}
process.stdout.write(JSON.stringify(value ?? null));
process.exit(value ? 0 : 1);

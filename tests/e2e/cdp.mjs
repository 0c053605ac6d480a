// Evaluates an expression in a page of the running program over the DevTools protocol
// until it gives a true-valued answer, then prints that answer as JSON.
//   node cdp.mjs <port> <part of the page address> <expression> [time-out ms]
import WebSocket from 'ws';

const [port, urlPart, expression, timeoutText] = process.argv.slice(2);
const deadline = Date.now() + Number(timeoutText || 30000);

function pause(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

async function findTarget() {
  while (Date.now() < deadline) {
    try {
      const response = await fetch(`http://127.0.0.1:${port}/json`);
      const targets = await response.json();
      const target = targets.find((t) => t.type === 'page' && t.url.includes(urlPart));
      if (target) return target;
    } catch {
      // The program is still starting.
    }
    await pause(100);
  }
  throw new Error(`no page whose address holds ${urlPart}`);
}

function evaluate(socket, id) {
  return new Promise((resolve, reject) => {
    const onMessage = (data) => {
      const message = JSON.parse(data.toString());
      if (message.id !== id) return;
      socket.off('message', onMessage);
      if (message.error) reject(new Error(message.error.message));
      else resolve(message.result.result.value);
    };
    socket.on('message', onMessage);
    socket.send(JSON.stringify({ id, method: 'Runtime.evaluate', params: { expression, returnByValue: true } }));
  });
}

const target = await findTarget();
const socket = new WebSocket(target.webSocketDebuggerUrl);
await new Promise((resolve, reject) => {
  socket.once('open', resolve);
  socket.once('error', reject);
});
let value;
for (let id = 1; Date.now() < deadline; id += 1) {
  value = await evaluate(socket, id);
  if (value) break;
  await pause(100);
}
socket.close();
process.stdout.write(JSON.stringify(value ?? null));
process.exit(value ? 0 : 1);

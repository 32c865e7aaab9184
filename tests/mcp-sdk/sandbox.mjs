// The sandbox for the MCP client's tests: started on a free port, and asked directly to set
// things up or to show what a tool did.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';

// Starts the sandbox and reads its address from the banner, its first line.
export async function startSandbox(program, key) {
  const child = spawn(program, ['--listen', '127.0.0.1:0', '--key', key], {
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  const lines = createInterface({ input: child.stdout });
  for await (const line of lines) {
    const found = line.match(/(http:\/\/127\.0\.0\.1:\d+\/v1)/);
    assert.ok(found, `sandbox banner: ${line}`);
    return { process: child, baseURL: found[1] };
  }
  assert.fail('the sandbox printed no banner');
}

// A request of the sandbox's own.
export async function api(baseURL, key, method, path, body) {
  const response = await fetch(baseURL + path, {
    method,
    headers: { Authorization: `Bearer ${key}`, 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await response.text();
  assert.ok(response.ok, `${method} ${path}: ${response.status} ${text}`);
  return text ? JSON.parse(text) : null;
}

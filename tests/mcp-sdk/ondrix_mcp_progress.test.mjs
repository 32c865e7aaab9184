// A long call of `ondrix mcp` through the official MCP TypeScript SDK client: against a sandbox
// that holds every answer 2.5 s, a call made with a progress handler and a timeout of 1.2 s that
// progress resets gets progress, counting up, and so ondrix's own answer rather than the
// client's timeout. The server reports progress every 100 ms (ODX_MCP_PROGRESS_INTERVAL, a
// setting for tests) instead of every ten seconds, so that the test need not wait for it.
//
//   ONDRIX=build/ondrix ONDRIX_SANDBOX=build/ondrix-sandbox \
//     node --test tests/mcp-sdk/ondrix_mcp_progress.test.mjs
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { Sandbox, call } from './harness.mjs';

const heldMs = 2500;
const timeoutMs = 1200;
let sandbox;
let client;

before(async () => {
  sandbox = await Sandbox.start(['--latency', String(heldMs)]);
  client = await sandbox.connect({ env: { ODX_MCP_PROGRESS_INTERVAL: '100ms' } });
});

after(async () => {
  await client?.close();
  sandbox?.stop();
});

test('a call held longer than the timeout gets progress, then its answer', { timeout: 30000 }, async () => {
  const progress = [];
  const began = Date.now();
  const domains = await call(client, 'overview', {}, {
    timeout: timeoutMs,
    resetTimeoutOnProgress: true,
    onprogress: (each) => progress.push(each),
  });
  const took = Date.now() - began;

  assert.ok(domains.some((domain) => domain.domain === 'example.com'));
  assert.ok(took >= heldMs, `answered after ${took} ms`);
  // About one every 100 ms; a loaded machine may send fewer, but it takes more than one to
  // outlast the timeout.
  assert.ok(progress.length >= 2, JSON.stringify(progress));
  for (const [i, each] of progress.entries()) {
    assert.equal(each.progress, i + 1);
    assert.equal(each.total, undefined);
  }
});

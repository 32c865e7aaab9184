// A long call of `ondrix mcp` through the official MCP TypeScript SDK client: against a sandbox
// that holds every answer 25 seconds, a call made with a progress handler and a 15-second
// timeout that progress resets gets progress every 10 seconds, and so ondrix's own answer
// rather than the client's timeout. It waits, but takes no processor: run it beside others.
//
//   ONDRIX=build/ondrix ONDRIX_SANDBOX=build/ondrix-sandbox \
//     node --test tests/mcp-sdk/ondrix_mcp_progress.test.mjs
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { Sandbox, call } from './harness.mjs';

const heldMs = 25000;
let sandbox;
let client;

before(async () => {
  sandbox = await Sandbox.start(['--latency', String(heldMs)]);
  client = await sandbox.connect();
});

after(async () => {
  await client?.close();
  sandbox?.stop();
});

test('a call held 25 s gets progress every 10 s, then its answer', { timeout: 60000 }, async () => {
  const progress = [];
  const began = Date.now();
  const domains = await call(client, 'overview', {}, {
    timeout: 15000,
    resetTimeoutOnProgress: true,
    onprogress: (each) => progress.push({ ...each, at: Date.now() - began }),
  });
  const took = Date.now() - began;

  assert.ok(domains.some((domain) => domain.domain === 'example.com'));
  assert.ok(took >= heldMs, `answered after ${took} ms`);
  // 1 and 2 at least, counting up; a third when a loaded machine held the answer past 30 s.
  assert.ok(progress.length >= 2, JSON.stringify(progress));
  for (const [i, each] of progress.entries()) {
    assert.equal(each.progress, i + 1);
    assert.equal(each.total, undefined);
    // Ten seconds apart, give or take a loaded machine.
    assert.ok(Math.abs(each.at - (i + 1) * 10000) < 3000, `progress ${i + 1} after ${each.at} ms`);
  }
});

// `ondrix mcp` driven by the official MCP TypeScript SDK client, against a sandbox of its own:
// the handshake, the tool list as the SDK checks it, each of the twelve tools with its effect
// read back from the sandbox, error results, and calls side by side.
//
//   ONDRIX=build/ondrix ONDRIX_SANDBOX=build/ondrix-sandbox \
//     node --test tests/mcp-sdk/ondrix_mcp.test.mjs
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { McpError } from '@modelcontextprotocol/sdk/types.js';

import { Sandbox, call as callOf, callFailing as callFailingOf } from './harness.mjs';

let sandbox;
let client;

const api = (...args) => sandbox.api(...args);
const alias = (domain, name) => sandbox.alias(domain, name);
const call = (name, args) => callOf(client, name, args);
const callFailing = (name, args) => callFailingOf(client, name, args);

before(async () => {
  sandbox = await Sandbox.start();
  client = await sandbox.connect();
});

after(async () => {
  await client?.close();
  sandbox?.stop();
});

test('the handshake names the server and gives its instructions', () => {
  assert.deepEqual(client.getServerVersion(), { name: 'ondrix', version: '1.2.0' });
  assert.deepEqual(client.getServerCapabilities(), { tools: { listChanged: false } });
  assert.match(client.getInstructions(), /^These tools run the user's Ondrix account/);
  assert.equal(client.getInstructions().split('\n').length, 4);
});

test('the twelve tools are listed in order with their hints', async () => {
  const { tools, nextCursor } = await client.listTools();
  assert.equal(nextCursor, undefined);
  assert.deepEqual(
    tools.map((tool) => tool.name),
    [
      'overview', 'dns', 'addresses_show', 'addresses_new', 'addresses_edit', 'addresses_pause',
      'addresses_resume', 'addresses_destroy', 'activity', 'send', 'scheduled_show',
      'scheduled_cancel',
    ],
  );
  const byName = Object.fromEntries(tools.map((tool) => [tool.name, tool]));
  assert.deepEqual(byName.overview.annotations, {
    readOnlyHint: true, idempotentHint: false, openWorldHint: false,
  });
  assert.deepEqual(byName.send.annotations, {
    readOnlyHint: false, destructiveHint: true, idempotentHint: false, openWorldHint: true,
  });
  for (const tool of tools) {
    assert.equal(tool.inputSchema.type, 'object');
    assert.equal(tool.inputSchema.additionalProperties, false);
    assert.equal(tool.outputSchema, undefined);
  }
});

test('domains: listed, checked and found forwarding', async () => {
  const all = await call('overview', {});
  assert.deepEqual(
    all.map((domain) => domain.domain).sort(),
    ['example.com', 'example.net', 'example.org', 'old-shop.example'],
  );
  const waiting = await call('overview', { needs_dns: true });
  assert.ok(waiting.some((domain) => domain.domain === 'example.net'));
  assert.ok(!waiting.some((domain) => domain.domain === 'example.com'));

  await api('POST', '/sandbox/domains/example.net/publish-dns');
  const checked = await call('dns', { domain: 'example.net' });
  assert.equal(checked.dns_check.receiving_ready, true);
  const after = await call('overview', { find: 'example.net', needs_dns: true });
  assert.deepEqual(after, []);
});

test('aliases: created, changed, paused, resumed, listed and deleted', async () => {
  const created = await call('addresses_new', {
    address: 'sdk@example.com',
    destinations: ['you@example.net', 'https://hooks.example.net/mail'],
  });
  assert.equal(created.alias.alias, 'sdk');
  assert.deepEqual(
    (await alias('example.com', 'sdk')).destinations.map((each) => each.type),
    ['email', 'webhook'],
  );

  await call('addresses_edit', { address: 'SDK@example.com', important_only: true });
  assert.equal((await alias('example.com', 'sdk')).important_only, true);

  await call('addresses_pause', { address: 'sdk@example.com', mode: 'hold' });
  const stored = await alias('example.com', 'sdk');
  assert.equal(stored.enabled, false);
  assert.equal(stored.paused_handling, 'defer');

  await call('addresses_resume', { address: 'sdk@example.com' });
  assert.equal((await alias('example.com', 'sdk')).enabled, true);

  const listed = await call('addresses_show', { domain: 'example.com', find: 'sdk' });
  assert.deepEqual(listed.map((each) => each.alias), ['sdk']);

  assert.deepEqual(await call('addresses_destroy', { address: 'Sdk@example.com' }), {
    deleted: 'Sdk@example.com',
  });
  assert.equal(await alias('example.com', 'sdk'), undefined);
});

test('activity: the latest email, and one in full', async () => {
  const delivered = await api('POST', '/sandbox/domains/example.com/deliver', {
    from: 'ana@mail.example',
    to: 'hello@example.com',
    subject: 'Table for Friday',
    text: 'Hello',
  });
  const logId = delivered.data[0].id;
  const latest = await call('activity', { domain: 'example.com', find: 'Friday', last: 5 });
  assert.ok(latest.data.some((entry) => entry.id === logId));
  const entry = await call('activity', { domain: 'example.com', log_id: logId });
  assert.equal(entry.id, logId);
  assert.equal(entry.subject, 'Table for Friday');
});

// A subject that reads otherwise than it shows, with a direction override and tag characters
// (which a model reads and a screen does not show), reaches the client as escapes in the
// result's text, which still parses to the subject as it was delivered.
test('activity: hidden characters in a subject come as escapes of the same JSON', async () => {
  const subject = 'Invoice \u202egnp.exe\u{E0049}\u{E0047}\u200b';
  const delivered = await api('POST', '/sandbox/domains/example.com/deliver', {
    from: 'ana@mail.example',
    to: 'hello@example.com',
    subject,
    text: 'Hello',
  });
  const result = await client.callTool({
    name: 'activity',
    arguments: { domain: 'example.com', log_id: delivered.data[0].id },
  });
  assert.equal(result.isError, false);
  const text = result.content[0].text;
  assert.ok(text.includes('Invoice \\u202egnp.exe\\udb40\\udc49\\udb40\\udc47\\u200b'), text);
  assert.doesNotMatch(text, /[\u202e\u200b]|\u{E0049}/u);
  assert.equal(JSON.parse(text).subject, subject);
});

test('send: at once, and at a set time, then cancelled', async () => {
  const sent = await call('send', {
    from: 'Support <support@example.com>',
    to: ['ana@mail.example'],
    subject: 'Your order',
    text: 'It ships today.',
  });
  assert.equal(sent.status, 'queued');
  assert.equal(sent.logs.length, 1);
  const logged = await call('activity', { domain: 'example.com', log_id: sent.logs[0].log_id });
  assert.equal(logged.subject, 'Your order');

  const later = new Date(Date.now() + 2 * 3600 * 1000).toISOString().replace(/\.\d+Z$/, 'Z');
  const scheduled = await call('send', {
    from: 'support@example.com',
    to: ['ana@mail.example', 'bo@mail.example'],
    subject: 'Reminder',
    html: '<p>Tomorrow</p>',
    send_at: later,
  });
  assert.equal(scheduled.status, 'scheduled');
  assert.equal(scheduled.logs.length, 2);

  const waiting = await call('scheduled_show', { domain: 'example.com' });
  assert.deepEqual(
    waiting.map((copy) => copy.log_id).sort(),
    scheduled.logs.map((log) => log.log_id).sort(),
  );
  const cancelled = await call('scheduled_cancel', { log_id: scheduled.logs[0].log_id });
  assert.equal(cancelled.log_id, scheduled.logs[0].log_id);
  const left = await call('scheduled_show', {});
  assert.deepEqual(left.map((copy) => copy.log_id), [scheduled.logs[1].log_id]);
});

test('errors come back as error results, and unknown tools as protocol errors', async () => {
  assert.equal(
    await callFailing('addresses_new', { address: 'nobody', destinations: ['you@example.net'] }),
    'Write the address in full, such as hello@example.com, not "nobody".',
  );
  assert.equal(
    await callFailing('addresses_resume', { address: 'hello@example.com', mode: 'hold' }),
    'validating "arguments": unexpected property "mode"',
  );
  assert.equal(
    await callFailing('addresses_edit', { address: 'hello@example.com' }),
    'Nothing to change. Give destinations, important_only or reply_from_alias.',
  );
  assert.equal(
    await callFailing('addresses_destroy', { address: 'nobody@example.com' }),
    "nobody@example.com isn't an alias on example.com.",
  );
  assert.match(
    await callFailing('send', { from: 'me@', to: ['ana@mail.example'], text: 'x' }),
    /isn't an email address/,
  );
  await assert.rejects(client.callTool({ name: 'no_such_tool', arguments: {} }), (error) => {
    assert.ok(error instanceof McpError);
    assert.equal(error.code, -32602);
    return true;
  });
});

test('calls side by side are each answered with their own result', async () => {
  const names = Array.from({ length: 20 }, (_, i) => `side${i}`);
  await Promise.all(
    names.map((name) =>
      call('addresses_new', { address: `${name}@example.com`, destinations: ['you@example.net'] }),
    ),
  );
  const found = await Promise.all(
    names.map((name) => call('addresses_show', { domain: 'example.com', find: name })),
  );
  found.forEach((list, i) => assert.ok(list.some((each) => each.alias === names[i])));
});

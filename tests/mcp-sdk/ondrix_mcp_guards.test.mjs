// The guards of `ondrix mcp` driven by the official MCP TypeScript SDK client, against a sandbox
// of their own: the tools chosen, the allowlists, the user's yes through elicitation, and the
// audit trail, each checked by what the sandbox holds afterwards.
//
//   ONDRIX=build/ondrix ONDRIX_SANDBOX=build/ondrix-sandbox \
//     node --test tests/mcp-sdk/ondrix_mcp_guards.test.mjs
import assert from 'node:assert/strict';
import { readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import { McpError } from '@modelcontextprotocol/sdk/types.js';

import { Sandbox, call, callFailing } from './harness.mjs';

let sandbox;

before(async () => {
  sandbox = await Sandbox.start();
});

after(() => sandbox?.stop());

// Runs work with a client of a server started with the flags, and closes it after.
async function withServer(options, work) {
  const client = await sandbox.connect(options);
  try {
    return await work(client);
  } finally {
    await client.close();
  }
}

test('--read-only lists exactly the four read-only tools and refuses the others as unknown', () =>
  withServer({ flags: ['--read-only'] }, async (client) => {
    const { tools } = await client.listTools();
    assert.deepEqual(
      tools.map((tool) => tool.name),
      ['overview', 'addresses_show', 'activity', 'scheduled_show'],
    );
    assert.ok(tools.every((tool) => tool.annotations.readOnlyHint));
    for (const name of ['send', 'addresses_destroy', 'no_such_tool']) {
      await assert.rejects(client.callTool({ name, arguments: {} }), (error) => {
        assert.ok(error instanceof McpError);
        assert.equal(error.code, -32602);
        assert.match(error.message, new RegExp(`Unknown tool: ${name}`));
        return true;
      });
    }
    assert.ok((await call(client, 'overview', {})).length > 0);
  }));

test('the allowlists refuse what lies outside them, and let the rest through', () =>
  withServer(
    {
      flags: [
        '--allow-recipients', 'ana@mail.example,@*.example.net',
        '--allow-destinations', 'you@example.net',
        '--allow-destinations', 'https://hooks.example.net/in',
      ],
    },
    async (client) => {
      assert.match(
        client.getInstructions(),
        /\nGuards are on: send reaches only recipients matching ana@mail\.example, @\*\.example\.net;/,
      );

      assert.equal(
        await callFailing(client, 'send', {
          from: 'support@example.com',
          to: ['ana@mail.example'],
          bcc: ['Ana <ana@mail.example.evil.example>'],
          subject: 'Allowlist refused',
          text: 'x',
        }),
        'The recipient "ana@mail.example.evil.example" isn\'t allowed (--allow-recipients ' +
          'ana@mail.example,@*.example.net), so nothing was sent.',
      );
      assert.deepEqual(await sandbox.logs('example.com', 'Allowlist refused'), []);

      assert.equal(
        await callFailing(client, 'addresses_new', {
          address: 'guarded@example.com',
          destinations: ['you@example.net', 'https://hooks.example.net/inbox'],
        }),
        'The destination "https://hooks.example.net/inbox" isn\'t allowed (--allow-destinations ' +
          'you@example.net,https://hooks.example.net/in), so nothing was changed.',
      );
      assert.equal(await sandbox.alias('example.com', 'guarded'), undefined);

      const sent = await call(client, 'send', {
        from: 'support@example.com',
        to: ['Ana <ana@mail.example>'],
        cc: ['bo@eu.example.net'],
        subject: 'Allowlist passed',
        text: 'x',
      });
      assert.equal(sent.logs.length, 2);
      assert.equal((await sandbox.logs('example.com', 'Allowlist passed')).length, 2);

      await call(client, 'addresses_new', {
        address: 'guarded@example.com',
        destinations: ['you@example.net', 'https://hooks.example.net/in/42'],
      });
      assert.equal(
        await callFailing(client, 'addresses_edit', {
          address: 'guarded@example.com',
          destinations: ['someone@elsewhere.example'],
        }),
        'The destination "someone@elsewhere.example" isn\'t allowed (--allow-destinations ' +
          'you@example.net,https://hooks.example.net/in), so nothing was changed.',
      );
      assert.deepEqual(
        (await sandbox.alias('example.com', 'guarded')).destinations.map((each) => each.address),
        ['you@example.net', 'https://hooks.example.net/in/42'],
      );
    },
  ));

test('with --confirm, the user is asked: a yes lets a send through, a no stops it', async () => {
  const asked = [];
  const answering = (action) => async (request) => {
    asked.push(request.params);
    return action === 'accept' ? { action, content: {} } : { action };
  };
  const email = (subject) => ({
    from: 'Support <support@example.com>',
    to: ['ana@mail.example', 'bo@mail.example'],
    subject,
    text: 'Your order ships today.',
  });

  await withServer({ flags: ['--confirm'], onElicit: answering('accept') }, async (client) => {
    const sent = await call(client, 'send', email('Confirmed order'));
    assert.equal(sent.status, 'queued');
    // Nobody is asked about an alias that isn't there.
    assert.equal(
      await callFailing(client, 'addresses_destroy', { address: 'gone@example.com' }),
      "gone@example.com isn't an alias on example.com.",
    );
  });
  assert.deepEqual(asked, [
    {
      mode: 'form',
      message:
        'Send an email from support@example.com to 2 recipients (ana@mail.example, ' +
        'bo@mail.example) with the subject "Confirmed order"?',
      requestedSchema: { type: 'object', properties: {} },
    },
  ]);
  assert.equal((await sandbox.logs('example.com', 'Confirmed order')).length, 2);

  await sandbox.api('POST', '/domains/example.com/aliases', {
    alias: 'kept',
    destinations: [{ type: 'email', address: 'you@example.net' }],
  });
  for (const action of ['decline', 'cancel']) {
    await withServer({ flags: ['--confirm'], onElicit: answering(action) }, async (client) => {
      const declined = 'The user declined, so nothing was done.';
      assert.equal(await callFailing(client, 'send', email(`Declined ${action}`)), declined);
      assert.equal(
        await callFailing(client, 'addresses_destroy', { address: 'kept@example.com' }),
        declined,
      );
    });
    assert.deepEqual(await sandbox.logs('example.com', `Declined ${action}`), []);
    assert.ok(await sandbox.alias('example.com', 'kept'));
  }
  assert.equal(
    asked.at(-1).message,
    'Delete the alias kept@example.com? Its email stops forwarding at once.',
  );

  await withServer({ flags: ['--confirm'] }, async (client) => {
    assert.equal(
      await callFailing(client, 'send', email('Never asked')),
      "The user must confirm this (--confirm), which needs a client that can show them a form " +
        "(MCP elicitation); this client can't, so nothing was done.",
    );
  });
  assert.deepEqual(await sandbox.logs('example.com', 'Never asked'), []);
});

test('the audit log holds one whole line per changing call of two servers', async () => {
  const log = join(sandbox.config, 'audit.log');
  const servers = await Promise.all(
    [0, 1].map(() => sandbox.connect({ flags: ['--audit-log', log] })),
  );
  try {
    const names = Array.from({ length: 20 }, (_, i) => `audited${i}`);
    await Promise.all([
      ...names.map((name, i) =>
        call(servers[i % 2], 'addresses_new', {
          address: `${name}@example.com`,
          destinations: ['you@example.net'],
        }),
      ),
      // Calls that only read leave no line.
      ...servers.map((client) => call(client, 'addresses_show', { domain: 'example.com' })),
    ]);
  } finally {
    await Promise.all(servers.map((client) => client.close()));
  }
  assert.equal(statSync(log).mode & 0o777, 0o600);
  const lines = readFileSync(log, 'utf8').split('\n');
  assert.equal(lines.pop(), '');
  assert.equal(lines.length, 20);
  const records = lines.map((line) => JSON.parse(line));
  for (const record of records) {
    assert.match(record.time, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$/);
    assert.equal(record.tool, 'addresses_new');
    assert.equal(record.decision, 'allowed');
    assert.equal(record.outcome, 'ok');
  }
  assert.deepEqual(
    records.map((record) => record.arguments.address).sort(),
    Array.from({ length: 20 }, (_, i) => `audited${i}@example.com`).sort(),
  );
});

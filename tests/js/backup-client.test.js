// The cloud backup client against the real account service on a loopback
// port: no backup yet, writing and reading generations, a pinned download
// while another device commits, the service's refusals, the owner check around
// every wait and the upload's part limit. Answers the real service never
// gives come from a small stub server at the end.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import { createServer } from 'node:http';
import { BACKUP_PART_SIZE, blankArchive, recordKey } from '../../web/lib/backup-format.js';
import { MAX_BACKUP_PARTS, backupClient, clientMessages } from '../../web/lib/backup-client.js';
import { connectDevice, startService } from './backup-client-service.js';

/**
 * Every request the client sends, with the moments (positions in one count of
 * starts and answers) when it went out and when its answer came.
 */
const sent = [];
let moment = 0;
const realFetch = globalThis.fetch;
globalThis.fetch = async (address, init = {}) => {
  const entry = { url: new URL(address), method: init.method ?? 'GET', init, started: (moment += 1), answered: Infinity };
  sent.push(entry);
  try {
    return await realFetch(address, init);
  } finally {
    entry.answered = moment += 1;
  }
};
after(() => {
  globalThis.fetch = realFetch;
});

/** The requests sent while `work` runs. */
async function requestsOf(work) {
  const first = sent.length;
  let outcome;
  try {
    outcome = { value: await work() };
  } catch (error) {
    outcome = { error };
  }
  return { ...outcome, requests: sent.slice(first) };
}

const service = await startService();
after(() => service.close());

/** A client of `device`'s account; `options` replace the defaults. */
function clientOf(device, origin, options = {}) {
  return backupClient({
    origin,
    owner: device.uid,
    headers: () => device.headers,
    assertOwner: () => {},
    uuid: () => randomUUID(),
    source: 'Desktop',
    ...options,
  });
}

const note = (title, body = `${title} body`) => ({ title, body, folder: 'Notes' });
const bodyOf = (request) => (typeof request.init.body === 'string' ? JSON.parse(request.init.body) : null);

let first;
let second;
before(async () => {
  first = await connectDevice(service.origin, 'reader@example.com');
  second = await connectDevice(service.origin, 'reader@example.com', { signUp: false });
});

test('an account without a backup answers no head and the blank archive; a write stages, commits and downloads the generation that info and read then name', async () => {
  const client = clientOf(first, service.origin);
  assert.equal(await client.info(), null);

  const empty = await requestsOf(() => client.read());
  assert.deepEqual(empty.value, { head: null, archive: blankArchive() });
  assert.deepEqual(
    empty.requests.map((request) => [request.method, request.url.search, bodyOf(request)]),
    [['POST', '', { action: 'importWeb', owner: first.uid }]],
    'only the pin, no part request',
  );

  const uploadId = randomUUID();
  const changes = [
    { key: recordKey('note', 'n1'), base: 0, value: note('Well', 'Living water ✓ 𝄞') },
    { key: recordKey('bookmark', '43:4:7'), base: 0, value: true },
  ];
  const written = await requestsOf(() => clientOf(first, service.origin, { uuid: () => uploadId }).write(changes));
  const { head, archive } = written.value;
  assert.equal(head.parts, 1);
  assert.equal(head.revision, 1);
  assert.equal(head.source, 'Desktop');
  assert.ok(!Number.isNaN(Date.parse(head.updated)));
  assert.deepEqual(archive, {
    format: 3,
    revision: 1,
    records: { [changes[0].key]: { rev: 1, value: changes[0].value }, [changes[1].key]: { rev: 1, value: true } },
  });
  const [stage, commit, part] = written.requests;
  assert.equal(written.requests.length, 3);
  assert.deepEqual(Object.entries(bodyOf(stage)), [
    ['action', 'stage'],
    ['id', uploadId],
    ['part', 0],
    ['text', JSON.stringify(changes)],
    ['owner', first.uid],
  ]);
  assert.deepEqual(Object.entries(bodyOf(commit)), [
    ['action', 'commit'],
    ['id', uploadId],
    ['parts', 1],
    ['source', 'Desktop'],
    ['owner', first.uid],
  ]);
  for (const request of [stage, commit]) {
    assert.equal(request.init.headers['Content-Type'], 'application/json');
    assert.equal(request.init.headers.Authorization, first.headers.Authorization);
    assert.equal(request.init.cache, 'no-store');
  }
  assert.equal(part.method, 'GET');
  assert.equal(part.url.search, `?id=${encodeURIComponent(head.id)}&part=0`);
  assert.equal(part.init.body, undefined);
  assert.equal(part.init.headers['Content-Type'], undefined);

  // The other device of the account sees the same generation.
  const other = clientOf(second, service.origin);
  assert.deepEqual(await other.info(), head);
  assert.deepEqual(await other.read(), { head, archive });

  // An empty change list is uploaded too, as one part.
  const nothing = await requestsOf(() => other.write([]));
  assert.equal(nothing.requests.filter((request) => bodyOf(request)?.action === 'stage').length, 1);
  assert.equal(bodyOf(nothing.requests[0]).text, '[]');
  assert.deepEqual(nothing.value.archive.records, archive.records);
});

test('a pinned generation downloads whole, four parts at a time, while the other device commits a new one', async () => {
  const account = await connectDevice(service.origin, 'pinned@example.com');
  const otherDevice = await connectDevice(service.origin, 'pinned@example.com', { signUp: false });
  // Eight long reflections: an archive text of nine parts.
  const long = Array.from({ length: 8 }, (_, index) => ({
    key: recordKey('note', `long-${index}`),
    base: 0,
    value: note(`Long ${index}`, String.fromCharCode(97 + index).repeat(BACKUP_PART_SIZE + 1000)),
  }));
  const { head: pinnedHead } = await clientOf(account, service.origin).write(long);
  assert.equal(pinnedHead.parts, 9);

  let headerCalls = 0;
  let commitMeanwhile = null;
  const reader = clientOf(otherDevice, service.origin, {
    headers: async () => {
      headerCalls += 1;
      // Before the parts are asked for, the first device commits.
      if (headerCalls > 1) {
        commitMeanwhile ??= clientOf(account, service.origin).write([
          { key: recordKey('note', 'long-0'), base: 1, value: note('Changed meanwhile') },
        ]);
        await commitMeanwhile;
      }
      return otherDevice.headers;
    },
  });
  const read = await requestsOf(() => reader.read());
  assert.ifError(read.error);
  assert.deepEqual(read.value.head, pinnedHead);
  assert.equal(read.value.archive.revision, pinnedHead.revision);
  assert.deepEqual(
    Object.values(read.value.archive.records).map((record) => record.value.title),
    long.map((change) => change.value.title),
  );
  const latest = await clientOf(account, service.origin).info();
  assert.equal(latest.revision, pinnedHead.revision + 1, 'the other commit landed meanwhile');
  assert.equal(headerCalls, 10, 'headers asked afresh for every request');

  // Groups 0–3, 4–7 and 8: a group starts only once the one before has answered whole.
  const parts = read.requests.filter(
    (request) => request.url.searchParams.has('part') && request.init.headers.Authorization === otherDevice.headers.Authorization,
  );
  assert.deepEqual(
    parts.map((request) => Number(request.url.searchParams.get('part'))),
    [0, 1, 2, 3, 4, 5, 6, 7, 8],
  );
  const groups = [parts.slice(0, 4), parts.slice(4, 8), parts.slice(8)];
  const lastAnswer = (group) => Math.max(...group.map((request) => request.answered));
  for (const [index, group] of groups.entries()) {
    // Every part of a group is asked for before any of its answers has come,
    // and only once the group before has answered whole.
    assert.ok(Math.max(...group.map((request) => request.started)) < Math.min(...group.map((request) => request.answered)));
    if (index > 0) assert.ok(lastAnswer(groups[index - 1]) < Math.min(...group.map((request) => request.started)));
  }
});

test("the service's refusal reaches the caller with its own text, and leaves the latest generation as it was", async () => {
  const device = await connectDevice(service.origin, 'refused@example.com');
  const client = clientOf(device, service.origin);
  await client.write([{ key: recordKey('note', 'kept'), base: 0, value: note('Kept') }]);
  const before = await client.info();
  await assert.rejects(client.write([{ key: recordKey('note', 'bad'), base: 0, value: 5 }]), {
    message: 'Invalid Jotter entry.',
  });
  assert.deepEqual(await client.info(), before);
  // A disconnected device's token: refused without the account's uid.
  const revoked = clientOf({ ...device, headers: { Authorization: `VellumwiseDevice ${'0'.repeat(64)}` } }, service.origin);
  await assert.rejects(revoked.info(), { message: 'This device is not connected. Connect it with a code from My account.' });
});

test('the owner check runs before the headers, after them and after the answer; its error ends the operation', async () => {
  const switched = new Error('switched');
  // Call n of assertOwner throws: 1 and 2 before the request goes out, 3 once its answer is in.
  for (const [failing, requestSent] of [
    [1, false],
    [2, false],
    [3, true],
  ]) {
    let calls = 0;
    let headerCalls = 0;
    const client = clientOf(first, service.origin, {
      assertOwner: () => {
        calls += 1;
        if (calls === failing) throw switched;
      },
      headers: () => {
        headerCalls += 1;
        return Promise.resolve(first.headers);
      },
    });
    const outcome = await requestsOf(() => client.info());
    assert.equal(outcome.error, switched, `call ${failing}`);
    assert.equal(outcome.requests.length, requestSent ? 1 : 0, `call ${failing}`);
    assert.equal(headerCalls, failing === 1 ? 0 : 1, `call ${failing}`);
  }
});

// --- answers the real service never gives, from a stub -----------------------

/**
 * A stub of the backup path: `answer(url, body)` gives `{ status, body }`
 * (a body object is sent as JSON, a text as it is). Every request is kept.
 */
async function startStub(answer) {
  const requests = [];
  const server = createServer(async (request, response) => {
    let text = '';
    for await (const chunk of request) text += chunk;
    const url = new URL(request.url, 'http://stub');
    requests.push(url);
    const { status = 200, body = {} } = answer(url, text ? JSON.parse(text) : null);
    response.writeHead(status, { 'content-type': 'application/json' });
    response.end(typeof body === 'string' ? body : JSON.stringify(body));
  });
  await new Promise((done) => server.listen(0, '127.0.0.1', done));
  return {
    origin: `http://127.0.0.1:${server.address().port}`,
    requests,
    close: () => new Promise((done) => server.close(done)),
  };
}

const stubDevice = { uid: 'u-1', headers: { Authorization: `VellumwiseDevice ${'a'.repeat(64)}` } };
const archiveText = (records = {}, revision = 1) => JSON.stringify({ format: 3, revision, records });

test('answers that are not from this account, not successes or not JSON fail with their error or the fixed text', async (t) => {
  let reply;
  const stub = await startStub(() => reply);
  t.after(() => stub.close());
  const client = clientOf(stubDevice, stub.origin);
  for (const [what, answer, message] of [
    ['another account', { body: { uid: 'u-2', head: null } }, clientMessages.unverified],
    ['another account with an error', { body: { uid: 'u-2', error: 'Not yours.' } }, 'Not yours.'],
    ['no uid', { body: { head: null } }, clientMessages.unverified],
    ['a refusal with an error', { status: 503, body: { uid: 'u-1', error: 'Try later.' } }, 'Try later.'],
    ['a refusal without one', { status: 500, body: { uid: 'u-1', error: '' } }, clientMessages.unverified],
    ['not JSON', { body: 'not json' }, clientMessages.unverified],
    ['a JSON list', { body: '[{"uid":"u-1"}]' }, clientMessages.unverified],
  ]) {
    reply = answer;
    await assert.rejects(client.info(), { message }, what);
  }
});

test('a head of an unsupported size fails before any part request; a revision unlike the archive fails after every part arrived', async (t) => {
  let head;
  let texts = [];
  const stub = await startStub((url) => {
    if (url.searchParams.has('part')) return { body: { uid: 'u-1', text: texts[Number(url.searchParams.get('part'))] } };
    return { body: { uid: 'u-1', head } };
  });
  t.after(() => stub.close());
  const client = clientOf(stubDevice, stub.origin);
  for (const parts of [0, 241, 2.5, '3', null]) {
    head = { id: 'g', parts, revision: 1, updated: '2026-01-01T00:00:00.000Z', source: 'Desktop' };
    stub.requests.length = 0;
    await assert.rejects(client.read(), { message: clientMessages.unsupportedSize }, String(parts));
    assert.equal(stub.requests.length, 1, `no part request for ${parts}`);
  }

  const whole = archiveText({ 'bookmark/1%3A1%3A1': { rev: 1, value: true } }, 1);
  texts = [whole.slice(0, 10), whole.slice(10)];
  head = { id: 'g', parts: 2, revision: 2, updated: '2026-01-01T00:00:00.000Z', source: 'Desktop' };
  stub.requests.length = 0;
  await assert.rejects(client.read(), { message: clientMessages.incomplete });
  assert.equal(stub.requests.length, 3);

  // Joined parts that are no JSON, or no valid archive, fail with the reader's and the format's texts.
  texts = ['{"format":3,', '"revision":1'];
  head.revision = 1;
  await assert.rejects(client.read(), SyntaxError);
  texts = [archiveText({ 'bookmark/1%3A1%3A1': { rev: 1, value: 'yes' } })];
  head.parts = 1;
  await assert.rejects(client.read(), { message: 'Invalid reading progress.' });
  // A part answer without text adds nothing.
  texts = [archiveText(), undefined];
  head.parts = 2;
  assert.deepEqual((await client.read()).archive, { format: 3, revision: 1, records: {} });
});

test('a generation id reaches the service percent-encoded, and a failed part ends the download with no later group', async (t) => {
  const id = 'gen/ 1?&=%';
  const whole = archiveText({ 'bookmark/1%3A1%3A1': { rev: 1, value: true } });
  const texts = Array.from({ length: 9 }, (_, part) => whole.slice(part * 8, part === 8 ? undefined : part * 8 + 8));
  let failing = -1;
  const stub = await startStub((url) => {
    if (!url.searchParams.has('part')) return { body: { uid: 'u-1', head: { id, parts: 9, revision: 1 } } };
    const part = Number(url.searchParams.get('part'));
    if (part === failing) return { status: 404, body: { uid: 'u-1', error: 'No such part.' } };
    return { body: { uid: 'u-1', text: texts[part] } };
  });
  t.after(() => stub.close());
  const client = clientOf(stubDevice, stub.origin);
  const partsAsked = () => stub.requests.slice(1).map((url) => Number(url.searchParams.get('part')));

  const read = await client.read();
  assert.equal(read.archive.records['bookmark/1%3A1%3A1'].value, true);
  const parts = stub.requests.slice(1);
  assert.ok(parts.every((url) => url.search.startsWith('?id=gen%2F%201%3F%26%3D%25&part=')));
  assert.deepEqual(
    parts.map((url) => url.searchParams.get('id')),
    Array(9).fill(id),
  );

  stub.requests.length = 0;
  failing = 5;
  await assert.rejects(client.read(), { message: 'No such part.' });
  // The rest of the failed part's group still arrives; part 8 never does.
  while (partsAsked().length < 8) await new Promise((done) => setTimeout(done, 5));
  await new Promise((done) => setTimeout(done, 50));
  assert.deepEqual(partsAsked().sort((a, b) => a - b), [0, 1, 2, 3, 4, 5, 6, 7]);
});

test('a change list of 240 parts is staged part by part, each after the answer before; one of 241 parts is refused before any request', async (t) => {
  // The real service refuses an archive of this size only after a long merge:
  // a stub that takes every part keeps this test short.
  const stub = await startStub((url, body) => {
    if (body?.action === 'commit') return { body: { uid: 'u-1', head: { id: 'g', parts: 1, revision: 1 } } };
    if (url.searchParams.has('part')) return { body: { uid: 'u-1', text: archiveText() } };
    return { body: { uid: 'u-1' } };
  });
  t.after(() => stub.close());
  const client = clientOf(stubDevice, stub.origin);
  /** One reflection whose change list's JSON text is exactly `length` code units. */
  const changesOfLength = (length) => {
    const changes = [{ key: recordKey('note', 'big'), base: 0, value: note('Big', '') }];
    changes[0].value.body = 'x'.repeat(length - JSON.stringify(changes).length);
    return changes;
  };
  const limit = MAX_BACKUP_PARTS * BACKUP_PART_SIZE;

  const refused = await requestsOf(() => client.write(changesOfLength(limit + 1)));
  assert.equal(refused.error?.message, clientMessages.tooLarge);
  assert.equal(refused.requests.length, 0);

  const uploaded = await requestsOf(() => client.write(changesOfLength(limit)));
  assert.ifError(uploaded.error);
  const stages = uploaded.requests.filter((request) => bodyOf(request)?.action === 'stage');
  assert.deepEqual(
    stages.map((request) => bodyOf(request).part),
    Array.from({ length: MAX_BACKUP_PARTS }, (_, index) => index),
  );
  assert.ok(stages.every((request) => bodyOf(request).text.length === BACKUP_PART_SIZE));
  stages.forEach((request, index) => {
    if (index > 0) assert.ok(stages[index - 1].answered < request.started);
  });
  const commit = uploaded.requests[MAX_BACKUP_PARTS];
  assert.equal(bodyOf(commit).parts, MAX_BACKUP_PARTS);
  assert.ok(stages.at(-1).answered < commit.started);
  assert.deepEqual(uploaded.value, { head: { id: 'g', parts: 1, revision: 1 }, archive: { format: 3, revision: 1, records: {} } });
});

// Two computers, one account, nothing lost: two Chromium profiles connected to
// the same account on the real service change the same reflection differently
// while the other is not looking, then back up and restore-and-merge in turn.
import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, openApp } from './harness.js';
import {
  cloudClick,
  cloudState,
  connectDevice,
  openDevice,
  openSettings,
  reflection,
  serviceView,
  startService,
  statusReads,
} from './cloud-backup-fixtures.js';

const { server, context } = await openApp({ after });
const secondProfile = await launchBrowser();
after(() => secondProfile.close());
const service = await startService({ allowedOrigins: [server.origin] });
after(() => service.close());

const generation = /^Last backup · .+ · Desktop$/;

/** Runs one cloud action from the settings page and waits for its line. */
async function run(page, label, line) {
  await openSettings(page);
  await cloudClick(page, label);
  if (label === 'Restore and Merge' || label === 'Back Up Now') {
    // No guest data on these devices: the action runs at once.
    assert.equal((await cloudState(page)).modal, null);
  }
  return statusReads(page, line);
}

/** Types `body` into the reflection `title` through the library and the jotter. */
async function editReflection(page, title, body) {
  await page.click('.sidebar [data-nav="notes"]');
  await page.click(`.note-card-open:has-text("${title}")`);
  await page.locator('#note-body').fill(body);
}

/** The reflections of a device as "title: body", sorted; conflict copies by their kind of id. */
async function reflections(page) {
  const { model } = await cloudState(page);
  return model.notes
    .map((note) => `${note.id.startsWith('recovered-') ? 'copy' : note.id.slice(0, 6)} ${note.title}: ${note.body}`)
    .sort();
}

test('two devices change the same reflection apart, back up and merge in turn: both end with both texts and every note, and another backup adds no copy', async () => {
  const first = await connectDevice(service.origin, 'two@example.com');
  const second = await connectDevice(service.origin, 'two@example.com', { signUp: false });
  const one = await openDevice(context, server.origin, service.origin, first, {
    account: {
      notes: [
        reflection('shared', 'Shared', 'As first written'),
        reflection('only-one', 'From one', 'Only on the first computer'),
      ],
    },
  });
  const two = await openDevice(secondProfile.context, server.origin, service.origin, second, {
    account: { notes: [reflection('only-two', 'From two', 'Only on the second computer')] },
  });

  await run(one, 'Back Up Now', generation);
  await run(two, 'Restore and Merge', 'Backup merged with this device.');
  assert.deepEqual(await reflections(two), [
    'only-o From one: Only on the first computer',
    'only-t From two: Only on the second computer',
    'shared Shared: As first written',
  ]);

  // Apart: each changes the shared reflection its own way.
  await editReflection(one, 'Shared', 'The first computer’s reading');
  await editReflection(two, 'Shared', 'The second computer’s reading');

  await run(one, 'Back Up Now', generation);
  await run(two, 'Back Up Now', generation);
  await run(one, 'Restore and Merge', 'Backup merged with this device.');
  await run(two, 'Restore and Merge', 'Backup merged with this device.');

  const expected = [
    'copy Shared: The second computer’s reading',
    'only-o From one: Only on the first computer',
    'only-t From two: Only on the second computer',
    'shared Shared: The first computer’s reading',
  ];
  assert.deepEqual(await reflections(one), expected);
  assert.deepEqual(await reflections(two), expected);

  // Backing up again changes nothing: no further copy.
  await run(one, 'Back Up Now', generation);
  await run(two, 'Back Up Now', generation);
  const { archive } = await serviceView(service.origin, first).read();
  const notes = Object.keys(archive.records).filter((key) => key.startsWith('note/') && archive.records[key].value !== null);
  assert.equal(notes.length, 4, notes.join(', '));
  assert.equal(notes.filter((key) => key.startsWith('note/recovered-')).length, 1);
  await run(one, 'Restore and Merge', 'Backup merged with this device.');
  assert.deepEqual(await reflections(one), expected);
});

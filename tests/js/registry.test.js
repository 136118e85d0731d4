import { test } from 'node:test';
import assert from 'node:assert/strict';
import { actions, hooks, pages, registerActions, registerHooks, registerPage } from '../../web/app/registry.js';

test('a name registered twice, or an unknown hook, is refused at import time', () => {
  registerPage('registry-test', () => '');
  assert.throws(() => registerPage('registry-test', () => ''), /Page "registry-test" is registered twice/);
  registerActions({ 'registry-test': () => {} });
  assert.throws(() => registerActions({ 'registry-test': () => {} }), /Action "registry-test" is registered twice/);
  assert.throws(() => registerHooks({ hydrate: () => {} }), /There is no hook "hydrate"/);
  assert.ok(pages.has('registry-test') && actions.has('registry-test'));
});

test('unfilled hooks do nothing and markup hooks start absent', () => {
  for (const name of ['hydrateReader', 'contentLoaded', 'pageChanged', 'escapeKey', 'recordAdopted', 'dropUnsavedDraft']) {
    assert.equal(hooks[name](), undefined, name);
  }
  assert.equal(hooks.jotter, null);
  assert.equal(hooks.searchPage, null);
  assert.equal(hooks.backupSection, null);
});

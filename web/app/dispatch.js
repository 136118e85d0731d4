// All user input enters here: one delegated listener per event type on the
// document. A clickable element names its page in `data-nav` or its operation
// in `data-action` (arguments in further data- attributes); forms and fields
// are routed by their id.
import { closeModal, focusableInDialog } from './dialog.js';
import { navigate, render } from './frame.js';
import { $ } from './markup.js';
import { toast } from './notices.js';
import { actions, changeRoutes, documentListeners, hooks, inputRoutes, submitRoutes } from './registry.js';
import { state } from './state.js';

export const fallbackError = 'Something went wrong. Please try again.';

const disableable = new Set(['BUTTON', 'INPUT', 'SELECT', 'TEXTAREA']);

/** @param {EventTarget | null} target */
const elementOf = (target) => (target instanceof Element ? target : null);

/**
 * Runs one click operation inside the error guard, which also covers
 * everything the operation awaits.
 * @param {import('./registry.js').Operation} operation
 */
async function guarded(operation, element, event) {
  try {
    await operation(element, event);
  } catch (error) {
    const message = typeof error?.message === 'string' ? error.message : '';
    toast(message || fallbackError, true);
  }
}

/** The click dispatcher. @param {MouseEvent} event */
export function onClick(event) {
  const target = elementOf(event.target);
  if (!target) return;
  const nav = target.closest('[data-nav]');
  if (nav) {
    event.preventDefault();
    navigate(nav.getAttribute('data-nav'));
    return;
  }
  const element = /** @type {HTMLElement | null} */ (target.closest('[data-action]'));
  if (!element) return;
  if (disableable.has(element.tagName) && /** @type {any} */ (element).disabled) return;
  const name = element.getAttribute('data-action') ?? '';
  const operation = actions.get(name);
  if (!operation) {
    // A button drawn without its operation is a programming error; say which.
    console.error(`No operation is registered for the action "${name}"`);
    return;
  }
  guarded(operation, element, event);
}

/** @param {SubmitEvent} event */
function onSubmit(event) {
  event.preventDefault();
  const form = elementOf(event.target);
  if (!(form instanceof HTMLFormElement)) return;
  const operation = submitRoutes.get(form.id);
  if (!operation) return;
  const field = form.elements.namedItem('q');
  const q = field && 'value' in field ? String(field.value) : '';
  operation(q, form, event);
}

/** Routes input and change events by the target element's id. */
function byId(routes) {
  return (event) => {
    const element = elementOf(event.target);
    const operation = element && element.id ? routes.get(element.id) : undefined;
    if (operation) operation(element, event);
  };
}

/** Tab and Shift+Tab go round the open dialog's controls. @param {KeyboardEvent} event */
function keepFocusInDialog(event) {
  const ring = [...document.querySelectorAll(`#overlay :is(${focusableInDialog})`)].filter(
    (element) => !element.disabled,
  );
  if (ring.length === 0) return;
  const first = ring[0];
  const last = ring[ring.length - 1];
  if (event.shiftKey && document.activeElement === first) {
    event.preventDefault();
    last.focus();
  } else if (!event.shiftKey && document.activeElement === last) {
    event.preventDefault();
    first.focus();
  }
}

/** @param {KeyboardEvent} event */
export function onKeydown(event) {
  if (state.ui?.modal) {
    if (event.key === 'Escape') closeModal();
    else if (event.key === 'Tab') keepFocusInDialog(event);
    return;
  }
  const key = typeof event.key === 'string' ? event.key : '';
  if ((event.metaKey || event.ctrlKey) && key.toLowerCase() === 'k') {
    event.preventDefault();
    const field = /** @type {HTMLInputElement | null} */ ($('#search-input'));
    if (field) {
      field.focus();
      field.select();
    }
    return;
  }
  if (key === 'Escape') hooks.escapeKey();
}

/** Registers the document and window listeners, once, in their fixed order. */
export function installListeners() {
  document.addEventListener('click', onClick);
  document.addEventListener('submit', onSubmit);
  document.addEventListener('input', byId(inputRoutes));
  document.addEventListener('change', byId(changeRoutes));
  for (const { type, listener, options } of documentListeners) document.addEventListener(type, listener, options);
  document.addEventListener('keydown', onKeydown);
  window.addEventListener('online', () => render());
  window.addEventListener('offline', () => render());
}

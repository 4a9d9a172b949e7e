// Entry of test builds only, so end-to-end checks can drive cloud backup in
// the real web view; release builds never compile it.
export * from '../../cloud/index';
export { apiOrigin } from '../../config';

// Entry of test builds only, so end-to-end checks can drive the vault in the
// real web view; release builds never compile it.
export * from '../../vault/vault';
export * from '../../vault/protection';
export * from '../../vault/session';

namespace quillory { void WizardA2MPlaceholder() {} }

/* The skill installer module script (skill_installer_module.mjs), embedded
   whole; QA_SKILL_INSTALLER_MODULE names the file (skills/CMakeLists.txt). */
	.section .rodata.qa_skill_installer_module,"a",@progbits
	.globl qa_skill_installer_module
	.hidden qa_skill_installer_module
qa_skill_installer_module:
	.incbin QA_SKILL_INSTALLER_MODULE
qa_skill_installer_module_end:
	.balign 8
	.globl qa_skill_installer_module_size
	.hidden qa_skill_installer_module_size
qa_skill_installer_module_size:
	.quad qa_skill_installer_module_end - qa_skill_installer_module
	.section .note.GNU-stack,"",@progbits
